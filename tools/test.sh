#!/usr/bin/env bash
# The one command that checks rscan: installs what is missing, builds and
# tests a Release tree (build/, profile-guided as it ships: see
# tools/build-release.sh) and an AddressSanitizer + UBSan tree
# (build-asan/), both with warnings as errors, checks the Release tree as
# users get it (tools/check-install.sh: install into a fresh prefix started
# with a clean environment, examples, library against the filter,
# hardening), runs the README's first screen from the example's build
# (tools/example.sh, then tools/check-readme.sh --first-screen), installs the
# Python module with pip in a fresh virtualenv (tools/check-pip.sh), builds
# and checks the Debian packages (tools/check-packages.sh: lintian,
# hardening, install and purge), builds
# the C library, rscan-tree and the Python module under ThreadSanitizer
# (build-tsan/) and runs their threaded tests, then runs the conformance sets when ../shared/conformance
# is there and checks that the number of agreeing files has not fallen below
# tools/conformance-floor.txt.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
# Under AddressSanitizer a test of the nesting limits holds up to about
# 4 GiB (the parse stack and its shadow), so the sanitizer tests run only
# as many at once as the free memory takes.
mem_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
asan_jobs=$(( mem_kib / (4 * 1024 * 1024) ))
(( asan_jobs < 1 )) && asan_jobs=1
(( asan_jobs > jobs )) && asan_jobs=$jobs
section() { printf '\n==== %s ====\n' "$*"; }

section "Dependencies"
bash tools/install-deps.sh

section "Release build (build/, profile-guided; tools/build-release.sh)"
bash tools/build-release.sh build -DRSCAN_WERROR=ON -DRSCAN_SANITIZE=OFF

section "Release tests"
ctest --test-dir build --output-on-failure -j "$jobs"

section "The example of the README's set-up (tools/example.sh)"
bash tools/example.sh
bash tools/check-readme.sh --first-screen build

runner=../shared/conformance/run.py
if [ ! -f "$runner" ]; then
  section "Conformance: skipped ($runner not found)"
else
  section "Conformance"
  floor=$(tr -dc '0-9' < tools/conformance-floor.txt)
  floor=${floor:-0}
  # The runner exits non-zero while any file disagrees; the floor decides here.
  status=0
  python3 "$runner" build/rscan --quiet > build/conformance.txt 2>&1 || status=$?
  cat build/conformance.txt
  passed=$(sed -n 's/^\([0-9][0-9]*\) passed, [0-9][0-9]* failed$/\1/p' build/conformance.txt | tail -n 1)
  if [ -z "$passed" ]; then
    echo "The conformance runner gave no summary (status $status)."
    exit 1
  fi
  echo "Conformance: $passed files agree; the floor is $floor."
  if ((passed < floor)); then
    echo "Conformance fell below the floor in tools/conformance-floor.txt."
    exit 1
  fi
fi

section "Install, examples, library and hardening (tools/check-install.sh)"
bash tools/check-install.sh build

section "pip install in a fresh virtualenv (tools/check-pip.sh)"
bash tools/check-pip.sh

section "Debian packages (tools/check-packages.sh)"
bash tools/check-packages.sh

section "Sanitizer build (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRSCAN_WERROR=ON -DRSCAN_SANITIZE=ON
cmake --build build-asan -j "$jobs"

section "Sanitizer tests"
ctest --test-dir build-asan --output-on-failure -j "$asan_jobs"

# Only what embedding programs run on many threads: the library and the
# library tests named for threads (the golden files and deep sources on
# several threads at once). Any report fails the run.
section "ThreadSanitizer build (build-tsan/: the library, rscan-tree, the Python module and their threaded tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRSCAN_WERROR=ON -DRSCAN_SANITIZE_THREAD=ON \
  -DRSCAN_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target capi_library_test rscan rscan-tree tree_command_test tree_hostile_test \
  tree_symbols_test tree_tolerant_test tree_symbols_tolerant_test python_batch_threads_test rscan_python

section "ThreadSanitizer tests"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" build-tsan/tests/capi_library_test --gtest_filter='Library.*Thread*'
# rscan-tree's workers and walk, and the Python module's worker threads.
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(tree_command_test|tree_hostile_test|tree_symbols_test|tree_tolerant_test|tree_symbols_tolerant_test|python_.*)$'

