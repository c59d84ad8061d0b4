#!/usr/bin/env bash
# Checks rscan as its users get it, from a built tree (default build/):
#   1. `cmake --install` into a temporary prefix puts every file in its place,
#      the library has its SONAME and exports only the rscan_* functions;
#   2. the installed rscan answers --version and --help without reading
#      standard input, serves requests without arguments and refuses any
#      other argument with status 2;
#   2b. the installed programs start with a clean environment (no library
#      path: rscan-tree's run path is relative to its own place, also once
#      the installed tree is moved), and rscan-tree runs against the
#      installed library and gives the filter's lists for the same files;
#   3. the C example builds against the installed files through
#      find_package(rscan) and through pkg-config (with the run path the
#      README gives: -Wl,-rpath,LIBDIR) and runs with a clean environment,
#      the C++ one (over rscan.hpp) through find_package, and all print what
#      the Python example prints;
#   4. the installed library and Python module answer as the installed filter
#      (tools/check-library.py), also from several threads at once;
#   5. the filter and the library carry the protections of a hardened build.
# The Debian packages are checked by tools/check-packages.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
pydir=$(sed -n 's/^RSCAN_PYTHON_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$pydir" ] || fail "no RSCAN_PYTHON_INSTALL_DIR in $build/CMakeCache.txt"

# 1. The installed files.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
# The library directory is lib/ here, or lib/<triplet>/ or lib64/ elsewhere.
library=$(find "$prefix" -name "librscan.so.$major" | head -n 1)
[ -n "$library" ] || fail "librscan.so.$major is not installed"
libdir=$(dirname "$library")
lib=${libdir#"$prefix"/}
# The Python module and its stubs sit in RSCAN_PYTHON_INSTALL_DIR.
pydir=$prefix/$pydir
[ -f "$pydir/rscan.pyi" ] || fail "the Python module's rscan.pyi is not installed in $pydir"
python_module=$(find "$pydir" -maxdepth 1 -name 'rscan.*.so' | head -n 1)
[ -n "$python_module" ] || fail "the Python module (rscan.*.so) is not installed beside rscan.pyi"
for file in bin/rscan bin/rscan-tree share/man/man1/rscan.1 share/man/man1/rscan-tree.1 include/rscan/rscan.h include/rscan/rscan.hpp include/rscan/version.h \
  "$lib/librscan.so" "$lib/cmake/rscan/rscanConfig.cmake" "$lib/pkgconfig/rscan.pc"; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
readelf -d "$library" | grep -q "Library soname: \[librscan.so.$major\]" || fail "librscan has no SONAME librscan.so.$major"
exported=$(nm -D --defined-only "$library" | awk '{print $3}')
others=$(grep -v '^rscan_' <<< "$exported" || true)
[ -z "$others" ] || fail "librscan exports more than rscan_*: $(head -n 5 <<< "$others" | tr '\n' ' ')"
grep -qx rscan_scan <<< "$exported" || fail "librscan does not export rscan_scan"
grep -q "rscan $version" "$prefix/share/man/man1/rscan.1" || fail "the manual page does not name version $version"
grep -q "rscan $version" "$prefix/share/man/man1/rscan-tree.1" || fail "rscan-tree.1 does not name version $version"
# The run path, if any, is relative to the program's place: never a
# directory of the build tree or of the prefix it was installed into.
runpath=$(readelf -d "$prefix/bin/rscan-tree" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]$/\1/p')
while IFS= read -r -d : entry; do
  # shellcheck disable=SC2016 # $ORIGIN is the linker's word, not a variable
  [ -z "$entry" ] || [[ "$entry" == '$ORIGIN'/* ]] || fail "the installed rscan-tree's run path names $entry, not a place relative to itself"
done <<< "$runpath:"
if readelf -d "$prefix/bin/rscan" | grep -qE 'RPATH|RUNPATH'; then fail "the installed rscan has a run path"; fi
echo "check-install: installed under a temporary prefix: bin, manual, librscan.so.$major, header, CMake and pkg-config files, Python module"

# 2. The options. Standard input is a pipe nobody writes to, so rscan would
# wait for ever if it read it.
mkfifo "$work/idle"
exec 3<> "$work/idle"
[ "$(timeout 10 "$prefix/bin/rscan" --version <&3)" = "rscan $version" ] || fail "rscan --version"
timeout 10 "$prefix/bin/rscan" --help <&3 | grep -q "^Usage: rscan" || fail "rscan --help"
exec 3>&-
request='{"excluded":[[5,7]],"source":"use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct Hidden {\n    inner: Vec<u8>,\n}\n"}'
reply='{"definitions":["main"],"imports":[["fmt","std::fmt"]],"paths":[[3,"fmt::foo"]]}'
got=$(printf '%s\n' "$request" | "$prefix/bin/rscan") || fail "rscan failed"
[ "$got" = "$reply" ] || fail "rscan does not serve requests: $got"
for args in "--versions" "-h" "extra --version" "--" "examples/sample.rs"; do
  # shellcheck disable=SC2086 # the words of $args are the arguments
  status=0
  got=$(printf '%s\n' "$request" | "$prefix/bin/rscan" $args 2>&1) || status=$?
  [ "$status" = 2 ] || fail "rscan $args ended with status $status, not 2"
  grep -q "^rscan: unexpected argument .*rscan-tree FILE" <<< "$got" || fail "rscan $args said: $got"
done
echo "check-install: --version and --help answer without reading input; other arguments are refused with status 2"

# 2b. The installed programs start with nothing in their environment but a
# PATH; so does rscan-tree in a moved copy of the prefix. Then rscan-tree
# against the installed library: the record of a file is the filter's reply
# with "file" first.
clean() { env -i PATH=/usr/bin:/bin "$@"; }
[ "$(clean "$prefix/bin/rscan" --version < /dev/null)" = "rscan $version" ] || fail "rscan --version with a clean environment"
cp -a "$prefix" "$work/moved"
[ "$(clean "$work/moved/bin/rscan-tree" --version)" = "rscan-tree $version" ] ||
  fail "rscan-tree --version, in a moved copy of the prefix, with a clean environment"
rm -rf "$work/moved"
tree() { clean "$prefix/bin/rscan-tree" "$@"; }
[ "$(tree --version)" = "rscan-tree $version" ] || fail "rscan-tree --version"
tree --help | grep -q "^Usage: rscan-tree" || fail "rscan-tree --help"
printf '%s' "$request" | python3 -c 'import json, sys; print(json.load(sys.stdin)["source"], end="")' > "$work/example.rs"
got=$(cd "$work" && tree example.rs) || fail "rscan-tree example.rs failed"
[ "$got" = "{\"file\":\"example.rs\",\"definitions\":[\"main\",\"Hidden\"],\"imports\":[[\"fmt\",\"std::fmt\"]],\"paths\":[[3,\"fmt::foo\"],[6,\"Vec\"],[6,\"u8\"]]}" ] ||
  fail "rscan-tree does not give the filter's lists: $got"
status=0
tree --bogus 2> "$work/usage.err" || status=$?
[ "$status" = 2 ] && grep -q "^rscan-tree: unknown option: --bogus" "$work/usage.err" || fail "rscan-tree --bogus"
echo "check-install: rscan and rscan-tree start with a clean environment; rscan-tree gives the filter's lists"

# 3. The examples against the installed files.
sources=(tests/golden/ok/worked_example.rs tests/golden/ok/imports.rs tests/golden/ok/exclusion.rs
  tests/golden/fail/unbalanced.rs)
cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" > /dev/null
cmake --build "$work/example" > /dev/null
export PKG_CONFIG_PATH=$libdir/pkgconfig
# As the README says for a prefix the dynamic linker does not search: the
# library's directory as the program's run path.
# shellcheck disable=SC2046 # pkg-config's output is a list of options
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/scan_files_pc" examples/scan_files.c \
  $(pkg-config --cflags --libs rscan) -Wl,-rpath,"$(pkg-config --variable=libdir rscan)"
# Each prints what it found on standard output and the file it cannot take
# on standard error, and ends with status 1 for it.
run_example() {
  local name=$1 status=0
  shift
  "$@" "${sources[@]}" > "$work/$name.out" 2> "$work/$name.err" || status=$?
  [ "$status" = 1 ] || fail "the $name example ended with status $status, not 1, for a file that is not Rust"
  cat "$work/$name.out" "$work/$name.err" > "$work/$name.all"
}
run_example cmake clean "$work/example/scan_files"
grep -q "^  line 3: fmt::foo$" "$work/cmake.out" || fail "the C example did not report fmt::foo on line 3"
grep -q "^tests/golden/fail/unbalanced.rs: parsing the source: " "$work/cmake.err" ||
  fail "the C example did not report why unbalanced.rs is not Rust"
run_example pkg-config clean "$work/scan_files_pc"
cmp -s "$work/cmake.all" "$work/pkg-config.all" || fail "the C example built through pkg-config prints otherwise"
run_example cpp clean "$work/example/scan_files_cpp"
diff "$work/cmake.all" "$work/cpp.all" || fail "the C++ example prints otherwise than the C one"
# The installed module finds the installed library from its own place,
# with no search path set.
run_example python clean PYTHONPATH="$pydir" python3 examples/scan_files.py
diff "$work/cmake.all" "$work/python.all" || fail "the Python example prints otherwise than the C one"
# A reader that stops early ends the Python example quietly (given enough
# files that it is still writing when the reader goes).
many=()
for _ in $(seq 300); do many+=(tests/golden/ok/big_mixed.rs); done
clean PYTHONPATH="$pydir" python3 examples/scan_files.py "${many[@]}" 2> "$work/pipe.err" | head -n 1 > /dev/null || true
! grep -q "Traceback\|BrokenPipeError" "$work/pipe.err" || fail "the Python example fails on a closed pipe: $(cat "$work/pipe.err")"
echo "check-install: the C example builds through find_package and pkg-config, the C++ one through find_package, and they run with a clean environment; C, C++ and Python examples agree"

# 4. The library against the filter.
python3 tools/check-library.py --prefix "$prefix" --python-dir "$pydir"

# 5. The protections (see CMakeLists.txt). hardening-check's test of
# fortified calls passes only when some call was turned into a checked one,
# and in rscan none is left to be: the compiler proves the calls safe or
# cannot know the size of their destination. So that test is replaced by
# one of the flag itself, on every compile command. This Debian release's
# hardening-check finds no control-flow protection even where it is built
# in, so that test is left out.
hardening-check --nocfprotection --nofortify "$build/rscan" "$library" > "$work/hardening.log" ||
  fail "hardening-check: $(cat "$work/hardening.log")"
unfortified=$(python3 -c '
import json, sys
for command in json.load(open(sys.argv[1])):
    if "-D_FORTIFY_SOURCE=2" not in command["command"]:
        print(command["file"])' "$build/compile_commands.json")
[ -z "$unfortified" ] || fail "built without _FORTIFY_SOURCE: $unfortified"
echo "check-install: rscan and librscan are hardened (PIE, stack protector, fortified calls, full RELRO, immediate binding)"
