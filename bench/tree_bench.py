#!/usr/bin/env python3
"""rscan-tree over a large tree of real Rust, beside ripgrep.

The tree is the copy of Debian's crate sources that tools/get-crates.sh
makes (build/bench-data/tree: bench/bench_data.py), and the filter's stream
its crates.jsonl, the same files in the same order; rscan-tree's record of
every file the filter accepts must be the filter's reply with "file" first.
With --conformance DIR, the sources of the sets there taken from real
projects are written out as files under --tree instead (default
/tmp/rscan-tree-bench, outside any git work tree so that the plain
directory walk is measured), once, and each file's record must hold the
lists the sets expect. --git makes the tree a git work tree with every file
untracked, so that `git ls-files` lists it. Then runs, each --runs times
(default 5) with output to /dev/null:
  rscan-tree -j 1 TREE   and   rscan-tree -j 2 TREE
  rg --count-matches fn TREE   (ripgrep: how fast a tool reads every file;
                                also with -j 1; then rscan-tree with its
                                default of one thread per CPU)
  rscan < requests             (the filter, one thread, the same sources)
and prints for each the best wall time and the CPU time (user + sys) of the
run with the median wall time, then the ratios.

Needs ripgrep: bash tools/install-deps.sh --bench.
Options: --conformance DIR, --tree DIR, --git, --runs N, --build DIR
(default build/)."""
import argparse, gzip, json, os, shutil, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
sys.path.insert(0, here)
import bench_data  # noqa: E402

# The sets made of whole real projects (not test cases or generated code).
SETS = ["axum", "bevy", "cargo", "clippy-src", "embassy", "helix", "hyper", "miri", "ra-src", "ripgrep",
        "ruff", "rustfmt-src", "serde", "small-libs", "syn", "tokio"]

ap = argparse.ArgumentParser()
ap.add_argument("--conformance", metavar="DIR", help="write the tree from the sets of a conformance directory")
ap.add_argument("--tree", default="/tmp/rscan-tree-bench")
ap.add_argument("--git", action="store_true")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--build", default=os.path.join(root, "build"))
a = ap.parse_args()
tree_binary = os.path.abspath(os.path.join(a.build, "rscan-tree"))
filter_binary = os.path.abspath(os.path.join(a.build, "rscan"))
rg = shutil.which("rg")
if rg is None:
    sys.exit("tree_bench: ripgrep is not installed (bash tools/install-deps.sh --bench)")


def write_tree():
    """Writes each set's sources as TREE/SET/NAME; returns {path: expected reply} and the requests."""
    expected, requests = {}, []
    for name in SETS:
        base = os.path.join(a.conformance, name)
        with gzip.open(base + ".requests.jsonl.gz", "rt", encoding="utf-8") as rf, \
                gzip.open(base + ".expected.jsonl.gz", "rt", encoding="utf-8") as ef, \
                gzip.open(base + ".names.txt.gz", "rt", encoding="utf-8") as nf:
            for line, reply, file_name in zip(rf, ef, nf):
                request = json.loads(line)
                path = os.path.join(a.tree, name, file_name.strip())
                if request["excluded"] or not file_name.strip().endswith(".rs") or path in expected:
                    continue
                parts = os.path.relpath(path, a.tree).split(os.sep)
                if any(p.startswith(".") or p == "target" for p in parts[:-1]):
                    continue
                # A source that is not accepted is expected as an error record.
                expected[path] = None if reply.strip() == "FAIL" else json.loads(reply)
                if reply.strip() != "FAIL":
                    requests.append(line if line.endswith("\n") else line + "\n")
                if not os.path.exists(path):
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8", newline="") as f:
                        f.write(request["source"])
    if a.git and not os.path.isdir(os.path.join(a.tree, ".git")):
        subprocess.run(["git", "init", "-q", a.tree], check=True)
    return expected, requests


def check(expected):
    out = subprocess.run([tree_binary, a.tree], capture_output=True, text=True)
    got = {}
    for line in out.stdout.splitlines():
        record = json.loads(line)
        got[record.pop("file")] = record
    wrong = [p for p, reply in expected.items()
             if (got.get(p) != reply if reply is not None else "error" not in got.get(p, {}))]
    if wrong or len(got) != len(expected):
        sys.exit(f"tree_bench: {len(wrong)} of {len(expected)} files differ from the expected replies "
                 f"({len(got)} records), e.g. {wrong[:3]}")


def timed(command, stdin_path=None):
    """Runs command --runs times; returns (best wall, CPU of the median run)."""
    results = []
    for _ in range(a.runs):
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        start = time.perf_counter()
        process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        if stdin_path:
            stdin.close()
        if os.waitstatus_to_exitcode(status) not in (0, 1):
            sys.exit(f"tree_bench: {command} failed")
        results.append((wall, usage.ru_utime + usage.ru_stime))
    results.sort()
    return results[0][0], results[len(results) // 2][1]


def check_crates():
    """Compares rscan-tree's records with the filter's replies over the
    stream of the same files; returns the number of files and their bytes."""
    out = subprocess.run([tree_binary], cwd=a.tree, capture_output=True, text=True)
    records = [json.loads(line) for line in out.stdout.splitlines()]
    accepted = [dict(r) for r in records if "error" not in r]
    replies = subprocess.run([filter_binary], stdin=open(requests_path, "rb"), capture_output=True,
                             text=True).stdout.splitlines()
    with open(os.path.join(bench_data.DATA, "crates.names.txt"), encoding="utf-8", errors="surrogateescape") as f:
        names = [line.rstrip("\n") for line in f]
    wrong = [n for r, reply, n in zip(accepted, replies, names)
             if r.pop("file") != n or r != json.loads(reply)]
    if wrong or len(accepted) != len(replies) or len(replies) != len(names):
        sys.exit(f"tree_bench: {len(wrong)} of {len(replies)} records differ from the filter's replies "
                 f"({len(accepted)} accepted records, {len(names)} names), e.g. {wrong[:3]}")
    size = sum(os.path.getsize(os.path.join(a.tree, r["file"])) for r in records)
    return len(records), size


if a.conformance:
    expected, requests = write_tree()
    size = sum(os.path.getsize(p) for p in expected)
    files = len(expected)
    check(expected)
    # Beside the tree, not in it, so that rg does not read it.
    requests_path = a.tree.rstrip("/") + ".requests.jsonl"
    with open(requests_path, "w", encoding="utf-8") as f:
        f.writelines(requests)
    checked = "every file's lists as expected"
else:
    a.tree = bench_data.tree_path()
    requests_path = bench_data.stream_path("crates")
    if a.git and not os.path.isdir(os.path.join(a.tree, ".git")):
        subprocess.run(["git", "init", "-q", a.tree], check=True)
    files, size = check_crates()
    checked = "every accepted file's record is the filter's reply"
print(f"{files} files, {size / 1e6:.1f} MB of Rust under {a.tree}"
      f"{' (a git work tree)' if a.git else ''}; {checked}; best of {a.runs} runs")
rows = [
    ("rscan-tree -j 1", timed([tree_binary, "-j", "1", a.tree])),
    ("rscan-tree -j 2", timed([tree_binary, "-j", "2", a.tree])),
    ("rg --count-matches fn", timed([rg, "--count-matches", "fn", a.tree])),
    ("rg -j 1 --count-matches fn", timed([rg, "-j", "1", "--count-matches", "fn", a.tree])),
    (f"rscan-tree (-j {os.cpu_count()})", timed([tree_binary, a.tree])),
    ("rscan (filter, requests)", timed([filter_binary], requests_path)),
]
print(f"{'':26} {'wall s':>8} {'cpu s':>8} {'MB/s':>8}")
for name, (wall, cpu) in rows:
    print(f"{name:26} {wall:8.3f} {cpu:8.3f} {size / 1e6 / wall:8.1f}")
one, two, ripgrep = rows[0][1][0], rows[1][1][0], rows[2][1][0]
print(f"-j 2 speed-up over -j 1: {one / two:.2f}x; -j 2 time / ripgrep time: {two / ripgrep:.2f}x; "
      f"-j 1 / ripgrep: {one / ripgrep:.2f}x")
