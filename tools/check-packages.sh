#!/usr/bin/env bash
# Builds rscan's Debian packages (debian/) as Debian builds them and checks
# them as a Debian user gets them:
#   1. dpkg-buildpackage -b in a copy of the tracked files, so this tree stays
#      clean (no network; the tests are not run there, tools/test.sh runs
#      them): rscan, librscan1, librscan-dev and python3-rscan;
#   2. lintian finds no error and no warning in them;
#   3. every compile and link line of the build carries Debian's hardening
#      flags (blhc), and hardening-check finds their marks in the packaged
#      filter and library;
#   4. installed with dpkg -i, rscan --version and man rscan answer,
#      pkg-config and find_package(rscan) build the C example, and Debian's
#      python3 imports the module with no path set;
#   5. dpkg --purge leaves none of their files behind.
# Needs root for steps 4 and 5; what it installs it removes again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fail() {
  echo "check-packages: $*" >&2
  exit 1
}
packages=(rscan librscan1 librscan-dev python3-rscan)
work=$(mktemp -d /tmp/rscan-packages.XXXXXX)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg_retry --purge "${packages[@]}" > /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg waits for no one: another installation on the machine makes it fail
# at once, so it is tried again for a while.
dpkg_retry() {
  local try
  for try in $(seq 60); do
    if dpkg "$@" > "$work/dpkg.log" 2>&1; then return 0; fi
    grep -q "lock" "$work/dpkg.log" || break
    sleep 5
  done
  cat "$work/dpkg.log" >&2
  return 1
}

version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project(rscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project_version" ] || fail "debian/changelog names $version, the project is $project_version"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# 1. The build.
mkdir "$work/src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/src"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b -Pnocheck) \
  > "$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage failed"
fi
debs=()
for package in "${packages[@]}"; do
  deb=$(compgen -G "$work/${package}_${version}_*.deb") || fail "no $package package was built"
  debs+=("$deb")
  echo "check-packages: $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB," \
    "Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB, Depends: $(dpkg-deb -f "$deb" Depends)"
done
# Programs linking librscan get their dependency from its symbols file.
dpkg-deb -I "${debs[1]}" symbols | grep -q "^ rscan_scan@Base" || fail "librscan1 has no symbols file"

# 2. Debian's checks of the packages.
# Its informational notes are shown too; only errors and warnings fail.
lintian --fail-on error,warning --display-info "$work/rscan_${version}_${arch}.changes" > "$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian reports errors or warnings"
}
sed 's/^/lintian: /' "$work/lintian.log"
echo "check-packages: lintian: no error, no warning"

# 3. The protections. blhc reads the build's commands (ninja -v) for the
# flags; hardening-check looks for their marks in the binaries. Its test of
# fortified calls is left to blhc: it passes only when a call was turned into
# a checked one (__memcpy_chk and the like), and in rscan every call that
# could be is either proved safe by the compiler or copies to a place whose
# size it cannot know, so the flag is on and no checked call remains. This
# Debian release's hardening-check finds no control-flow protection even
# where -fcf-protection is given, so that test is left out too.
blhc --all --line-numbers "$work/build.log" || fail "blhc: the build lacks hardening flags"
for deb in "${debs[@]:0:2}"; do dpkg-deb -x "$deb" "$work/root"; done
hardening-check --nocfprotection --nofortify "$work/root/usr/bin/rscan" "$work/root/usr/bin/rscan-tree" \
  "$work/root/usr/lib/$multiarch/librscan.so.$version" || fail "hardening-check"
# The packages' programs find the library in the system's directory: no run
# path (lintian would also say so). The README and the examples are the
# package's documentation.
for binary in usr/bin/rscan usr/bin/rscan-tree "usr/lib/$multiarch/librscan.so.$version"; do
  if readelf -d "$work/root/$binary" | grep -qE 'RPATH|RUNPATH'; then fail "/$binary has a run path"; fi
done
for doc in README.md examples/scan_files.c examples/scan_files.cpp examples/scan_files.py examples/CMakeLists.txt examples/sample.rs; do
  compgen -G "$work/root/usr/share/doc/rscan/$doc*" > /dev/null || fail "the rscan package has no /usr/share/doc/rscan/$doc"
done

# 4. Installed. A Debian user's commands: the system's own python3 (a
# python3 earlier on PATH, such as pyenv's, does not look in Debian's module
# directory) and no path set for anything.
exec 9> /tmp/rscan-check-packages.lock
flock 9
installed=yes
dpkg_retry -i "${debs[@]}" || fail "dpkg -i failed"
plain=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8)
[ "$("${plain[@]}" rscan --version)" = "rscan $version" ] || fail "rscan --version"
# The page is read whole before it is searched: grep -q would stop reading
# at the match and fail man with a broken pipe.
page=$("${plain[@]}" MANPAGER=cat MANWIDTH=200 man rscan 2> /dev/null | tr -s ' ') || fail "man rscan"
grep -q "rscan - answer questions about Rust source files" <<< "$page" || fail "man rscan has no NAME line"
[ "$("${plain[@]}" rscan-tree --version)" = "rscan-tree $version" ] || fail "rscan-tree --version"
"${plain[@]}" MANPAGER=cat MANWIDTH=200 man rscan-tree > /dev/null 2>&1 || fail "man rscan-tree"
libs=$("${plain[@]}" pkg-config --libs rscan | xargs)
[ "$libs" = "-lrscan" ] || fail "pkg-config --libs rscan gives $libs"
# shellcheck disable=SC2046 # pkg-config's output is a list of options
"${plain[@]}" cc -std=c99 -Wall -Werror -o "$work/scan_files_pc" examples/scan_files.c $(pkg-config --cflags --libs rscan)
"${plain[@]}" cmake -S examples -B "$work/example" -G Ninja > /dev/null
"${plain[@]}" cmake --build "$work/example" > /dev/null
for program in "$work/scan_files_pc" "$work/example/scan_files"; do
  "${plain[@]}" "$program" tests/golden/ok/worked_example.rs > "$work/example.out" || fail "$program failed"
  grep -q "^  line 3: fmt::foo$" "$work/example.out" || fail "$program did not report fmt::foo on line 3"
done
expected="{'definitions': ['f'], 'imports': [], 'paths': []}"
got=$(cd "$work" && "${plain[@]}" python3 -c "import rscan; print(rscan.scan('fn f() {}'))") ||
  fail "python3 cannot import rscan"
[ "$got" = "$expected" ] || fail "rscan.scan from Python gave $got"
# The README's examples, with everything installed.
"${plain[@]}" bash tools/check-readme.sh
echo "check-packages: installed: rscan and rscan-tree --version, their manual pages, pkg-config, find_package and import rscan work"

# 5. Removed. Every file the packages held, and every directory that no
# other package holds, must be gone; so must the byte-compiled module.
dpkg-query -L "${packages[@]}" | sort -u > "$work/files"
dpkg_retry --purge "${packages[@]}" || fail "dpkg --purge failed"
installed=no
left=()
while read -r path; do
  [ "$path" != /. ] && [ -e "$path" ] || continue
  if [ ! -d "$path" ] || ! dpkg-query -S "$path" > /dev/null 2>&1; then left+=("$path"); fi
done < "$work/files"
while read -r path; do left+=("$path"); done < <(find /usr/lib/python3/dist-packages -name 'rscan*')
((${#left[@]} == 0)) || fail "left behind after dpkg --purge: ${left[*]}"
echo "check-packages: dpkg --purge left no file behind"
