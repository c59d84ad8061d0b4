#!/usr/bin/env python3
"""rscan-tree --format tags against its JSON run over one tree.

usage: tree_tags_bench.py RSCAN_TREE TREE [--runs N] [--jobs J] [--callgrind]

Runs `RSCAN_TREE -jJ TREE` (JSON) and `RSCAN_TREE -jJ --format tags TREE`
(with --jobs 0, without -j: as many threads as the process may use)
in turn, RUNS times each, output to a file in /tmp, and prints the best
wall and CPU (user + system of the child) time of each and their ratios,
with the load average beside them. With --callgrind, also the instruction
counts of one -j1 run of each under valgrind (slow: about 50 times a run)."""
import argparse, os, re, resource, subprocess, sys, tempfile, time


def timed(cmd, out):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    with open(out, "wb") as f:
        subprocess.run(cmd, stdout=f, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def instructions(cmd):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"I\s+refs:\s+([\d,]+)", p.stderr)
    return int(m.group(1).replace(b",", b"")) if m else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree_binary")
    ap.add_argument("tree")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--callgrind", action="store_true")
    a = ap.parse_args()
    out = os.path.join(tempfile.gettempdir(), "tree_tags_bench.out")
    runs = {"json": [], "tags": []}
    jobs = ["-j%d" % a.jobs] if a.jobs > 0 else []
    for _ in range(a.runs):
        for name, extra in (("json", []), ("tags", ["--format", "tags"])):
            runs[name].append(timed([a.tree_binary] + jobs + extra + [a.tree], out))
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    best = {k: (min(w for w, _ in v), min(c for _, c in v)) for k, v in runs.items()}
    for k, (w, c) in best.items():
        print("%-5s -j%d: %.3f s wall, %.3f s CPU (best of %d)" % (k, a.jobs, w, c, a.runs))
    print("tags / json: %.2f wall, %.2f CPU" % (best["tags"][0] / best["json"][0], best["tags"][1] / best["json"][1]))
    if a.callgrind:
        j = instructions([a.tree_binary, "-j1", a.tree])
        t = instructions([a.tree_binary, "-j1", "--format", "tags", a.tree])
        print("instructions -j1: json %d, tags %d, ratio %.2f" % (j, t, t / max(j, 1)))
    os.unlink(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
