#!/usr/bin/env bash
# The golden update mode of e2e_golden_test (RSCAN_UPDATE_GOLDEN=1), on a
# copy of tests/golden: it refuses to run without an executable rscan, writes
# nothing when any reply is missing, cut short or failed, and otherwise
# rewrites exactly the reply files that differ, leaving no temporary file.
# Usage: golden_update_test.sh GOLDEN_TEST RSCAN SOURCE_DIR
set -euo pipefail
golden_test=$1 rscan=$2 source=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "golden_update_test: $*" >&2
  exit 1
}
cp -r "$source/tests/golden" "$work/golden"
# One stale reply, which a good update would rewrite: a refused update must
# leave it as it is.
stale=$(find "$work/golden/ok" -name '*.reply' | sort | head -n 1)
printf '{"stale":true}\n' > "$stale"
cp -r "$work/golden" "$work/before"

# Runs the update on the copy with RSCAN_BINARY set to $1 (unset when
# empty); its output goes to $work/log and its status is returned.
update() {
  local status=0
  if [ -n "$1" ]; then
    env RSCAN_UPDATE_GOLDEN=1 RSCAN_GOLDEN_DIR="$work/golden" RSCAN_BINARY="$1" \
      "$golden_test" --gtest_filter=Golden.Accepted > "$work/log" 2>&1 || status=$?
  else
    env -u RSCAN_BINARY RSCAN_UPDATE_GOLDEN=1 RSCAN_GOLDEN_DIR="$work/golden" \
      "$golden_test" --gtest_filter=Golden.Accepted > "$work/log" 2>&1 || status=$?
  fi
  return "$status"
}
unchanged() {
  local before=${2:-$work/before}
  diff -r "$before" "$work/golden" > /dev/null || fail "$1: the golden files differ: $(diff -rq "$before" "$work/golden" | head -n 3)"
}

# Stand-ins for a broken rscan: one that fails, one that stops in the middle
# of its reply, one that answers every request with nothing, one that
# answers well for all sources but one.
mkdir "$work/bin"
printf '#!/bin/sh\necho "rscan: failing on purpose" >&2\nexit 101\n' > "$work/bin/failing"
printf '#!/bin/sh\ncat > /dev/null\nprintf "{\\"definitions\\":["\n' > "$work/bin/partial"
printf '#!/bin/sh\ncat > /dev/null\n' > "$work/bin/silent"
printf '#!/bin/sh\ntee "%s/bin/last" | "%s" || exit\ngrep -q Hidden "%s/bin/last" && exit 101\nexit 0\n' \
  "$work" "$rscan" "$work" > "$work/bin/one_bad"
printf 'not a program\n' > "$work/bin/not_executable"
chmod +x "$work/bin/failing" "$work/bin/partial" "$work/bin/silent" "$work/bin/one_bad"

cases=(
  "|RSCAN_BINARY is not set"
  "$work/bin/missing|is not an executable file"
  "$work/bin/not_executable|is not an executable file"
  "$work/bin/failing|no whole reply line"
  "$work/bin/partial|no whole reply line"
  "$work/bin/silent|no whole reply line"
  "$work/bin/one_bad|no whole reply line"
)
for case in "${cases[@]}"; do
  binary=${case%%|*} want=${case#*|}
  if update "$binary"; then fail "${binary:-no RSCAN_BINARY}: the update did not refuse"; fi
  grep -qF "$want" "$work/log" || fail "${binary:-no RSCAN_BINARY}: no \"$want\" in: $(tail -n 5 "$work/log")"
  unchanged "${binary:-no RSCAN_BINARY}"
done
# The stand-in that fails on one source really answers the others.
grep -q "Hidden" "$work/golden/ok/"*.rs || fail "no golden source holds Hidden: the one_bad case proves nothing"
grep -q "Hidden" "$stale" "${stale%.reply}.rs" && fail "the stale reply's source holds Hidden: the one_bad case proves nothing"

# With the real rscan, the stale reply is rewritten and nothing else changes.
update "$rscan" || fail "the update with $rscan failed: $(tail -n 5 "$work/log")"
grep -q "1 of [0-9]* reply files rewritten" "$work/log" || fail "the update did not rewrite exactly one file: $(tail -n 5 "$work/log")"
unchanged "the update with $rscan" "$source/tests/golden"
echo "golden_update_test: the update refuses without a whole reply for every source, and rewrites only stale files"
