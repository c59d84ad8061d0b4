#!/usr/bin/env bash
# Builds the Release tree that rscan ships from (default build/), optimised
# by a profile of rscan at work on real Rust code:
#   1. fetches the training sources: the Rust crates in the Debian packages
#      listed below, downloaded (not installed) and unpacked into
#      build-pgo/sources/ once;
#   2. builds an instrumented rscan in build-pgo/ and runs it over every file
#      there (tools/pgo-train.py), which writes build-pgo/profile/;
#   3. builds the tree with that profile (RSCAN_PROFILE_USE).
# Without the training sources (no network, no apt) the tree is built
# without a profile, as plain `cmake` would, and this says so.
#
# Usage: build-release.sh [BUILD_DIR [CMAKE_ARGS...]]
#   CMAKE_ARGS go to both trees' configuration (e.g. -DRSCAN_WERROR=ON).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-build}
shift || true
train="build-pgo"
jobs=$(nproc)

# General-purpose crates of many kinds of code (command-line parsing,
# protocols, bindings, data structures, cryptography, benchmarking). None is
# among the conformance sets, whose figures the README reports.
crates=(
  argh arrayvec-0.5 ashpd bcder clap-2 clap-3 const-format criterion-0.3
  cryptoki-sys markup5ever-rcdom netlink-packet-route ruma-common sequoia-wot
)

fetch_sources() {
  local debs=$train/debs
  mkdir -p "$debs"
  local packages=()
  for crate in "${crates[@]}"; do
    compgen -G "$debs/librust-${crate}-dev_*.deb" > /dev/null || packages+=("librust-${crate}-dev")
  done
  if ((${#packages[@]} > 0)); then
    if ! (cd "$debs" && apt-get download -qq "${packages[@]}" > /dev/null 2>&1); then
      # The package lists may never have been fetched on this machine.
      local run_as_root=()
      if [ "$(id -u)" != 0 ]; then run_as_root=(sudo -n); fi
      "${run_as_root[@]}" apt-get update -qq > /dev/null 2>&1 || return 1
      (cd "$debs" && apt-get download -qq "${packages[@]}" > /dev/null 2>&1) || return 1
    fi
  fi
  rm -rf "$train/sources"
  mkdir -p "$train/sources"
  for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$train/sources"
  done
}

# What the profile depends on: the code it was taken of, the training and
# the compiler. While that is unchanged, the profile at hand is used again.
inputs=$( (find src include cmake CMakeLists.txt tools/pgo-train.py tools/build-release.sh -type f -print0 |
  sort -z | xargs -0 cat; g++ --version) | sha256sum | cut -d' ' -f1)

profile=""
sum=none
if [ "$(cat "$train/profile.sum" 2> /dev/null)" = "$inputs" ] && compgen -G "$train/profile/*.gcda" > /dev/null; then
  echo "build-release: the profile in $train/profile/ is up to date."
  profile=$PWD/$train/profile
  sum=$inputs
elif fetch_sources; then
  cmake -S . -B "$train" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRSCAN_TESTS=OFF -DRSCAN_BENCH=OFF \
    -DRSCAN_SANITIZE=OFF -DRSCAN_PROFILE_USE= -DRSCAN_PROFILE_GENERATE="$PWD/$train/profile" "$@" > /dev/null
  cmake --build "$train" -j "$jobs" --target rscan
  # A profile adds to the one already there: start from none.
  rm -rf "$train/profile" "$train/profile.sum"
  python3 tools/pgo-train.py "$train/rscan" "$train/sources"
  profile=$PWD/$train/profile
  if ! compgen -G "$profile/*.gcda" > /dev/null; then
    echo "build-release: the training run wrote no profile to $profile" >&2
    exit 1
  fi
  cmake -DROOT="$PWD" -DSUM="$profile/sources.sha256" -P cmake/profile_sources.cmake
  echo "$inputs" > "$train/profile.sum"
  sum=$inputs
else
  echo "build-release: the training sources could not be fetched; building without a profile." >&2
fi

# A new profile leaves every object out of date, which the build cannot see
# by itself.
stamp=$build/profile.sum
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRSCAN_PROFILE_GENERATE= \
  -DRSCAN_PROFILE_USE="$profile" "$@"
if [ "$(cat "$stamp" 2> /dev/null)" != "$sum" ]; then
  cmake --build "$build" --target clean
fi
cmake --build "$build" -j "$jobs"
echo "$sum" > "$stamp"
