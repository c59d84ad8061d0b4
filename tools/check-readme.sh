#!/usr/bin/env bash
# Runs the README's examples as a user would type them, with rscan
# installed (tools/check-packages.sh calls this between installing the
# packages and removing them):
#   - in a ```console block, each line starting with "$ " is a command, run
#     by bash in a copy of the repository's tracked files, and the lines
#     after it, up to the next command or the block's end, are what it
#     prints (standard output and error together, trailing blank lines
#     aside), which must be exactly what it prints now;
#   - a ```sh block holds set-up commands, which this script does not run;
#     each must be one the test command runs itself (listed below with
#     where), so that the README cannot name a command nobody runs.
# With --first-screen BUILD, only the examples above the README's first
# section heading run, with the programs of the build tree BUILD first on
# PATH: what a newcomer types after tools/example.sh.
# Usage: check-readme.sh [--first-screen BUILD] [README]
#        (otherwise run with the installed rscan on PATH)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
first_screen=
if [ "${1:-}" = "--first-screen" ]; then
  [ $# -ge 2 ] || { echo "check-readme: --first-screen needs a build directory" >&2; exit 2; }
  first_screen=$(cd "$2" && pwd)
  shift 2
  [ -x "$first_screen/rscan" ] && [ -x "$first_screen/rscan-tree" ] ||
    { echo "check-readme: $first_screen holds no rscan and rscan-tree" >&2; exit 1; }
  export PATH="$first_screen:$PATH"
fi
readme=${1:-README.md}

fail() {
  echo "check-readme: $*" >&2
  exit 1
}

# The set-up commands and the step of tools/test.sh that runs each.
declare -A covered=(
  ["bash tools/install-deps.sh"]="tools/test.sh, first step"
  ["dpkg-buildpackage -us -uc -b"]="tools/check-packages.sh (with nocheck)"
  ["apt-get install ../rscan_*.deb ../librscan1_*.deb ../librscan-dev_*.deb ../python3-rscan_*.deb"]="tools/check-packages.sh (dpkg -i)"
  ["cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRSCAN_TESTS=OFF -DRSCAN_BENCH=OFF"]="tools/check-install.sh (a tree without tests)"
  ["cmake --build build"]="tools/check-install.sh"
  ["cmake --install build --prefix /usr/local"]="tools/check-install.sh (a temporary prefix)"
  ["bash tools/example.sh"]="tools/test.sh, after the Release tests"
  ["bash tools/test.sh"]="CI itself"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work"

# Splits the README into commands and their expected output: one file per
# command (NNN.cmd, NNN.out), and the set-up commands into setup.txt.
python3 - "$readme" "$work/.readme" << 'EOF'
import os, sys
readme, out = sys.argv[1], sys.argv[2]
os.makedirs(out)
block = None
n = 0
setup = []
heading = False
for line in open(readme, encoding="utf-8").read().split("\n"):
    if block is None:
        if line.startswith("## "):
            heading = True
        if line.startswith("```"):
            block = line[3:].strip()
        continue
    if line.startswith("```"):
        block = None
        continue
    if block == "sh":
        if line.strip():
            setup.append(line.strip())
    elif block == "console":
        if line.startswith("$ "):
            n += 1
            open(os.path.join(out, "%03d.cmd" % n), "w").write(line[2:] + "\n")
            open(os.path.join(out, "%03d.out" % n), "w").close()
            if not heading:
                open(os.path.join(out, "%03d.first" % n), "w").close()
        elif n:
            open(os.path.join(out, "%03d.out" % n), "a").write(line + "\n")
open(os.path.join(out, "setup.txt"), "w").write("".join(s + "\n" for s in setup))
EOF

while IFS= read -r command; do
  [ -n "${covered[$command]+x}" ] || fail "the README's set-up command is run by no check: $command"
done < "$work/.readme/setup.txt"

count=0
for cmd in "$work"/.readme/*.cmd; do
  [ -e "$cmd" ] || break
  [ -z "$first_screen" ] || [ -e "${cmd%.cmd}.first" ] || continue
  expected=${cmd%.cmd}.out
  # The command's own status is not judged: an example may show a failure.
  got=$(cd "$work" && bash -c "$(cat "$cmd")" 2>&1) || true
  want=$(cat "$expected")
  if [ "$got" != "$want" ]; then
    echo "check-readme: \$ $(cat "$cmd")" >&2
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || true
    fail "the README's example prints otherwise (above: < README, > now)"
  fi
  count=$((count + 1))
done
((count > 0)) || fail "no examples found in $readme"
if [ -n "$first_screen" ]; then
  echo "check-readme: the first screen's $count examples print what the README shows, run from $first_screen"
else
  echo "check-readme: $count examples print what the README shows; its set-up commands are all run by the checks"
fi
