#!/usr/bin/env bash
# Installs what building and testing rscan needs on Debian 12, leaving alone
# what is already there. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++       # the build
  libgtest-dev                # the tests
  nlohmann-json3-dev          # the differential test of the JSON reader
  clang libclang-rt-14-dev    # the libFuzzer targets
  python3 gzip                # the conformance runner
  python3-dev                 # the Python module (a C extension)
  time                        # peak memory in the benchmarks (/usr/bin/time)
  unicode-data                # the lexer's Unicode tables
  gcc pkgconf                 # building the C example against the installed library
  dpkg-dev file               # the Debian package (dpkg-shlibdeps; CPack finds libraries with file)
)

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
