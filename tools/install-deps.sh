#!/usr/bin/env bash
# Installs what building and testing rscan needs on Debian 12, leaving alone
# what is already there. Needs root (or sudo) only when something is missing.
# With --bench, also what the benchmarks compare against (ripgrep, the
# yardstick of bench/tree_bench.py for reading a whole tree).
set -euo pipefail

packages=(
  cmake ninja-build g++       # the build
  libgtest-dev                # the tests
  nlohmann-json3-dev          # the differential test of the JSON reader
  clang libclang-rt-14-dev    # the libFuzzer targets
  libtsan2                    # the ThreadSanitizer build (g++'s runtime)
  python3 gzip                # the conformance runner
  python3-dev                 # the Python module (a C extension)
  python3-venv                # pip install in a fresh virtualenv (tools/check-pip.sh)
  time                        # peak memory in the benchmarks (/usr/bin/time)
  git                         # rscan-tree's ignore rules, and their tests
  unicode-data                # the lexer's Unicode tables
  gcc pkgconf                 # building the C example against the installed library
  dpkg-dev debhelper dh-python # the Debian packages (debian/; tools/check-packages.sh)
  lintian devscripts blhc     # their checks (lintian, hardening-check, build log flags)
  man-db                      # man rscan, from the installed package
  libseccomp-dev              # the filter's system-call sandbox
  universal-ctags vim-tiny    # rscan-tree's tags beside ctags's; readtags and vim read them (tests)
)

if [ "${1:-}" = "--bench" ]; then packages+=(ripgrep); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "All build and test dependencies are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
run_as_root=()
if [ "$(id -u)" != 0 ]; then run_as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${run_as_root[@]}" apt-get update -qq
"${run_as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "Installed."
