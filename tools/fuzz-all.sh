#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz for a given time, one after the
# other, and sums up what each did. Builds them with clang, AddressSanitizer
# and UBSan in build-fuzz/ first.
#
# usage: tools/fuzz-all.sh [SECONDS_PER_TARGET (default 60)] [TARGET...]
#
# Each target starts from its checked-in corpus (tests/fuzz/corpus/NAME,
# left unchanged) and its working corpus of earlier runs
# (build-fuzz/fuzz-all/NAME/corpus, where new inputs go); the Rust-source
# targets also from real files taken from the conformance requests beside
# this repository, when they are there. Logs and any crashing inputs are in
# build-fuzz/fuzz-all/NAME/. At the end, every request line the pipeline
# target's corpus holds is sent through the confined filter (build/rscan,
# when built), which must answer it or refuse it with its own diagnostic,
# never with the sandbox's. The status is 0 when no target found a crash.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
shift || true
conformance=../shared/conformance
out=build-fuzz/fuzz-all

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DRSCAN_FUZZ=ON -DRSCAN_TESTS=ON -DRSCAN_BENCH=OFF > /dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

# Real Rust files as seeds for the targets that take a source.
seeds=$out/rust-seeds
if [ -d "$conformance" ] && [ ! -d "$seeds" ]; then
  mkdir -p "$seeds"
  python3 - "$conformance" "$seeds" <<'PY'
import gzip, json, os, sys
root, out = sys.argv[1], sys.argv[2]
sets = sorted(f[: -len(".requests.jsonl.gz")] for f in os.listdir(root) if f.endswith(".requests.jsonl.gz"))
for name in sets:
    with gzip.open(os.path.join(root, name + ".requests.jsonl.gz"), "rt") as f:
        for i, line in enumerate(f):
            if i >= 40: break
            source = json.loads(line)["source"].encode()
            if len(source) <= 65536:
                with open(os.path.join(out, "%s-%03d.rs" % (name, i)), "wb") as o: o.write(source)
PY
fi

summary=()
crashed=0
for target in "${targets[@]}"; do
  dir=$out/$target
  mkdir -p "$dir/corpus" "$dir/crashes"
  inputs=("$dir/corpus" "tests/fuzz/corpus/$target")
  case $target in
    lex_fuzz | scan_fuzz | mutant_fuzz | tolerant_fuzz) [ -d "$seeds" ] && inputs+=("$seeds") ;;
  esac
  echo "== $target: $seconds s"
  status=0
  "build-fuzz/tests/fuzz/$target" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$dir/crashes/" "${inputs[@]}" > "$dir/log.txt" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log.txt" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$dir/log.txt" | tail -n 1 | cut -d' ' -f2)
  found=$(find "$dir/crashes" -type f | wc -l)
  if ((status != 0 || found != 0)); then crashed=1; fi
  summary+=("$(printf '%-18s %6s s %12s runs  cov %6s  ft %7s  corpus %6s  crashes %s  status %s' "$target" "$seconds" \
    "${runs:-?}" "${cov:-?}" "${ft:-?}" "$(find "$dir/corpus" -type f | wc -l)" "$found" "$status")")
  echo "${summary[-1]}"
done

if [ -x build/rscan ] && [ -d "$out/pipeline_fuzz/corpus" ]; then
  sandboxed=0
  lines=0
  for input in "$out/pipeline_fuzz/corpus"/* tests/fuzz/corpus/pipeline_fuzz/*; do
    [ -f "$input" ] || continue
    lines=$((lines + 1))
    if build/rscan < "$input" 2>&1 > /dev/null | grep -q '^rscan: sandbox:'; then
      echo "the sandbox stopped the filter on $input"
      sandboxed=$((sandboxed + 1))
    fi
  done
  summary+=("pipeline corpus through the confined build/rscan: $lines inputs, $sandboxed stopped by the sandbox")
  if ((sandboxed != 0)); then crashed=1; fi
fi

echo
echo "== Summary"
printf '%s\n' "${summary[@]}"
exit "$crashed"
