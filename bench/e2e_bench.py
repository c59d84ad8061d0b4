#!/usr/bin/env python3
"""End-to-end benchmark: streams whole sets of requests through one rscan
process each and reports MB/s of Rust source, requests per second and the
peak resident memory of the process (median of N runs), and the best run's
MB/s, which is the figure to read on a machine shared with other work: the
load of neighbours only ever adds time.

usage: bench/e2e_bench.py [--binary build/rscan] [--runs 5] [--repeat K] SET...
  SET names a stream of tools/get-crates.sh (crates, crates-excl,
  crates3k: bench/bench_data.py), or a file of requests, or with
  --conformance DIR a set there (e.g. debian, debian-excl), its requests
  expected to fail left out so that each run covers the set.
  --repeat K sends the set K times in one stream (memory must stay flat).
  --largest sends only the set's largest request, alone (peak memory of one
            big request).
  --cpu N   pins rscan to CPU N (taskset): the two CPUs of a small virtual
            machine can differ much in speed.
  --together sends all the named sets as one stream, reported as one.
Needs /usr/bin/time (Debian package `time`) for the peak memory."""
import argparse, json, os, statistics, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import bench_data  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("sets", nargs="+")
ap.add_argument("--binary", default=os.path.join(here, "..", "build", "rscan"))
ap.add_argument("--conformance", metavar="DIR", help="read the sets of a conformance directory")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--repeat", type=int, default=1)
ap.add_argument("--largest", action="store_true")
ap.add_argument("--cpu", type=int)
ap.add_argument("--together", action="store_true")
a = ap.parse_args()


def set_lines(name):
    return bench_data.lines(name, a.conformance)


streams = [("+".join(a.sets), [l for n in a.sets for l in set_lines(n)])] if a.together else \
    [(n, set_lines(n)) for n in a.sets]
for name, lines in streams:
    if a.largest:
        lines = [max(lines, key=len)]
    source_bytes = sum(len(json.loads(r)["source"].encode()) for r in lines) * a.repeat
    with tempfile.NamedTemporaryFile(delete=False) as f:
        for _ in range(a.repeat):
            f.write(b"".join(r + b"\n" for r in lines))
        path = f.name
    walls, peaks = [], []
    for _ in range(a.runs):
        with open(path, "rb") as stdin:
            start = time.perf_counter()
            pin = ["taskset", "-c", str(a.cpu)] if a.cpu is not None else []
            p = subprocess.run(["/usr/bin/time", "-f", "%M"] + pin + [a.binary], stdin=stdin,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            walls.append(time.perf_counter() - start)
        if p.returncode != 0:
            sys.exit("rscan failed on %s: %s" % (name, p.stderr.decode()[-300:]))
        peaks.append(int(p.stderr.split()[-1]))
    os.unlink(path)
    wall = statistics.median(walls)
    n = len(lines) * a.repeat
    print("%-12s %6d requests %7.1f MB source  median %.3f s  %6.1f MB/s  %8.0f requests/s  peak %.1f MB  best %.1f MB/s"
          % (name, n, source_bytes / 1e6, wall, source_bytes / 1e6 / wall, n / wall, max(peaks) / 1024,
             source_bytes / 1e6 / min(walls)))
