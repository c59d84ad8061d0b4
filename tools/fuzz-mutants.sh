#!/usr/bin/env bash
# Fuzzes rscan with token edits of real Rust files: builds the libFuzzer
# targets with clang (build-fuzz/), takes seed sources from the conformance
# requests beside this repository, and runs mutant_fuzz for a while.
#
# usage: tools/fuzz-mutants.sh [SECONDS (default 60)] [SEEDS (default 2000)]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
seeds=${2:-2000}
conformance=../shared/conformance

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DRSCAN_FUZZ=ON -DRSCAN_TESTS=ON -DRSCAN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target mutant_fuzz

work=build-fuzz/mutant-run
rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/corpus"
python3 - "$conformance" "$work/seeds" "$seeds" <<'PY'
import gzip, json, os, sys
root, out, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
sets = sorted(f[: -len(".requests.jsonl.gz")] for f in os.listdir(root) if f.endswith(".requests.jsonl.gz"))
per_set = max(1, limit // max(1, len(sets)))
for name in sets:
    with gzip.open(os.path.join(root, name + ".requests.jsonl.gz"), "rt") as f:
        taken = 0
        for i, line in enumerate(f):
            source = json.loads(line)["source"].encode()
            if taken >= per_set: break
            if len(source) > 65536: continue
            with open(os.path.join(out, "%s-%05d.rs" % (name, i)), "wb") as o: o.write(source)
            taken += 1
PY
build-fuzz/tests/fuzz/mutant_fuzz -max_len=65536 -timeout=10 -rss_limit_mb=4096 -max_total_time="$seconds" \
  -print_final_stats=1 "$work/corpus" "$work/seeds" tests/fuzz/corpus/mutant_fuzz
