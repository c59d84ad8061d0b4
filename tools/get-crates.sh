#!/usr/bin/env bash
# Gets the benchmarks' input on any Debian 12 machine: installs the crate
# source packages of bench/crates.txt (apt-get, as root or through sudo;
# nothing is asked when all are installed), then makes from their sources
# under /usr/share/cargo/registry, in DIR (default build/bench-data), with
# bench/make_streams.py:
#   DIR/tree/             a copy of every .rs file rscan-tree would scan
#                         there (no hidden directory, no target/)
#   DIR/crates.jsonl      one request per file the filter accepts, in sorted
#                         path order, with no excluded lines
#   DIR/crates-excl.jsonl the same sources with 0 to 3 excluded ranges each
#   DIR/crates3k.jsonl    the first 3,000 requests of crates.jsonl
#   DIR/crates.names.txt  the file of each request, one per line
# With --rust-src, also Debian's rust-src package (the Rust standard
# library's sources) and its .rs files copied to DIR/rust-src/, for a larger
# tree (DIR/tree and DIR/rust-src together: about 47,900 files, 309 MB).
# The order and the ranges are fixed, so two machines with the same
# packages get the same bytes. The programs of BUILD (default build/) sort
# out the files the filter does not accept.
# Usage: tools/get-crates.sh [--out DIR] [--build BUILD] [--no-install] [--rust-src]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=build/bench-data
build=build
install=yes
rust_src=no
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-install) install=no; shift ;;
    --rust-src) rust_src=yes; shift ;;
    *) echo "usage: tools/get-crates.sh [--out DIR] [--build BUILD] [--no-install] [--rust-src]" >&2; exit 2 ;;
  esac
done

mapfile -t packages < <(grep -v '^#' bench/crates.txt | grep .)
if [ "$rust_src" = yes ]; then packages+=(rust-src); fi
# What dpkg lists as installed; every other name of the list is missing
# (dpkg-query prints nothing for a package it has never heard of).
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2> /dev/null |
  awk '$1 == "ii" { print $2 }' | sort -u)
mapfile -t missing < <(comm -23 <(printf '%s\n' "${packages[@]}" | sort -u) <(printf '%s\n' "${installed[@]}"))
if ((${#missing[@]})); then
  [ "$install" = yes ] || { echo "get-crates: ${#missing[@]} of the packages are not installed (first: ${missing[0]})" >&2; exit 1; }
  echo "get-crates: installing ${#missing[@]} of ${#packages[@]} crate packages (about 250 MB of sources)"
  run_as_root=()
  if [ "$(id -u)" != 0 ]; then run_as_root=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${run_as_root[@]}" apt-get update -qq
  "${run_as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi
echo "get-crates: the ${#packages[@]} packages are installed"

for program in rscan rscan-tree; do
  [ -x "$build/$program" ] || { echo "get-crates: no $build/$program: build it first (bash tools/example.sh)" >&2; exit 1; }
done
extra=()
if [ "$rust_src" = yes ]; then
  rustc_src=$(find /usr/src -maxdepth 1 -name 'rustc-*' -type d | sort -V | tail -n 1)
  [ -n "$rustc_src" ] || { echo "get-crates: rust-src is installed but /usr/src holds no rustc-*" >&2; exit 1; }
  extra=(--rust-src "$rustc_src")
fi
python3 bench/make_streams.py --registry /usr/share/cargo/registry --out "$out" --build "$build" "${extra[@]}"
