#!/usr/bin/env bash
# Measures every figure of docs/performance.md in one sitting, from the input
# of tools/get-crates.sh and generated shapes, and redraws the picture:
#   bash bench/measure-all.sh [--build BUILD] [--cpu N] [--out DIR]
# BUILD (default build/) holds a Release tree with the benchmarks
# (-DRSCAN_BENCH=ON); N (default 1) is the CPU the one-thread runs are pinned
# to, N+1 the second thread's. Each benchmark's output goes to DIR (default
# build/bench-results/), with the machine's load (uptime) before and after
# each, and the picture to bench/performance.svg.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build cpu=1 out=build/bench-results
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: bench/measure-all.sh [--build BUILD] [--cpu N] [--out DIR]" >&2; exit 2 ;;
  esac
done
data=$(python3 -c 'import sys; sys.path.insert(0, "bench"); import bench_data; print(bench_data.DATA)')
[ -f "$data/crates.jsonl" ] || { echo "measure-all: no $data/crates.jsonl: run bash tools/get-crates.sh" >&2; exit 1; }
mkdir -p "$out"

step() {
  local name=$1
  shift
  echo "measure-all: $name: $*"
  { echo "# $*"; echo "# load before: $(uptime)"; } > "$out/$name.txt"
  "$@" >> "$out/$name.txt" 2>&1
  echo "# load after: $(uptime)" >> "$out/$name.txt"
}

{ echo "# $(uname -srm), $(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
  echo "# $(g++ --version | head -n 1); build $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt"),"\
    "profile: $(sed -n 's/^RSCAN_PROFILE_USE:[A-Z]*=//p' "$build/CMakeCache.txt")); commit $(git rev-parse --short HEAD)"
  echo "# input: $data ($(wc -l < "$data/crates.jsonl") requests)"; date -u; } > "$out/machine.txt"

step e2e python3 bench/e2e_bench.py --binary "$build/rscan" --runs 10 --cpu "$cpu" crates crates-excl
step e2e-largest python3 bench/e2e_bench.py --binary "$build/rscan" --runs 10 --cpu "$cpu" --largest crates
step phases taskset -c "$cpu" "$build/bench/scan_bench" "$data/crates.jsonl" 7
step lex taskset -c "$cpu" "$build/bench/lex_bench" --runs 7 "$data/crates.jsonl"
step wire taskset -c "$cpu" "$build/bench/wire_bench"
step capi taskset -c "$cpu,$((cpu + 1))" "$build/bench/capi_bench" "$data/crates3k.jsonl" 2 7 --pin
step capi-lists taskset -c "$cpu,$((cpu + 1))" "$build/bench/capi_bench" "$data/crates3k.jsonl" 2 7 --lists --pin
step library python3 bench/library_bench.py --build "$build" --cpu "$cpu" --runs 3 --shapes functions,bindings,table,uses
step python taskset -c "$cpu,$((cpu + 1))" python3 bench/python_bench.py --build "$build" --runs 5 --pin
step requests python3 bench/scale_bench.py requests --binary "$build/rscan"
step linear taskset -c "$cpu" python3 bench/scale_bench.py linear --binary "$build/rscan"
step shapes taskset -c "$cpu" python3 bench/shapes_bench.py --best --runs 5 --binary "$build/rscan"
step tree python3 bench/tree_bench.py --build "$build" --runs 5
cat "$out/phases.txt" "$out/lex.txt" > "$out/phases-lex.txt"
python3 bench/plot.py --e2e "$out/e2e.txt" --phases "$out/phases-lex.txt" --shapes "$out/shapes.txt" \
  -o bench/performance.svg
echo "measure-all: the figures are in $out/, the picture in bench/performance.svg"
