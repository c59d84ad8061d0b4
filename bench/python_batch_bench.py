#!/usr/bin/env python3
"""Python on many cores: scan_many and scan_files against jobs=1, a Python
loop of scan, and scan from several Python threads, over real files (the
crate sources Debian's librust-*-dev packages put under
/usr/share/cargo/registry, or --root). Each figure is the best of --runs
runs, the calls' runs taken in turn, so that a spell of load from elsewhere
touches them alike; print `uptime` beside the figures.

  * scan_many / scan_files with json=True at jobs=N against jobs=1;
  * the same with Python replies, and the calling thread's CPU time in it
    (converting the arguments and building the replies: what no number of
    jobs takes off it), against the wall time;
  * scan_many(jobs=1) against `[scan(s) for s in sources]`;
  * scan from 1, 2 and 4 Python threads taking files from one shared list,
    on all files and on the small ones (under 4 KiB) alone.

usage: bench/python_batch_bench.py [--build build] [--runs 5] [--files N]
       [--cpus 0-7] [--jobs 1,2,4,8] [--module-dir DIR]
  --cpus pins the process to those CPUs (os.sched_setaffinity).
  --module-dir imports rscan from DIR instead of BUILD/python."""
import argparse
import gc
import glob
import os
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(here, "..", "build"))
ap.add_argument("--module-dir")
ap.add_argument("--root", default="/usr/share/cargo/registry")
ap.add_argument("--files", type=int, default=0, help="at most this many files (0: all)")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--cpus")
ap.add_argument("--jobs", default="1,2,4,8")
ap.add_argument("--only", default="many,files,replies,loop,threads")
a = ap.parse_args()


def cpu_list(text):
    out = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        out.update(range(int(first), int(last or first) + 1))
    return out


if a.cpus:
    os.sched_setaffinity(0, cpu_list(a.cpus))
sys.path.insert(0, a.module_dir or os.path.join(a.build, "python"))
import rscan  # noqa: E402

paths = sorted(glob.glob(os.path.join(a.root, "**", "*.rs"), recursive=True))
if a.files:
    paths = paths[:a.files]
sources = []
for path in paths:
    with open(path, "rb") as f:
        sources.append(f.read())
size = sum(map(len, sources))
small = [s for s in sources if len(s) < 4096]
jobs = [int(j) for j in a.jobs.split(",")]
only = set(a.only.split(","))
print("%d files, %.1f MB (%d under 4 KiB); %d CPUs allowed; best of %d runs; %s" %
      (len(paths), size / 1e6, len(small), len(os.sched_getaffinity(0)), a.runs, os.popen("uptime").read().strip()))


def timed(call):
    """(wall, calling thread's CPU) seconds of call(), the replies it returns
    freed after the clock stops. The cycle collector runs before and after:
    otherwise what one run leaves to collect (the previous run's 20,000
    replies) makes the next one slower by a third, whichever call it is."""
    gc.collect()
    c, w = time.thread_time(), time.perf_counter()
    replies = call()
    times = time.perf_counter() - w, time.thread_time() - c
    del replies
    gc.collect()
    return times


def best_in_turn(calls):
    """{name: (best wall, best caller CPU)} over a.runs rounds of each call."""
    got = {name: [] for name in calls}
    for _ in range(a.runs):
        for name, call in calls.items():
            got[name].append(timed(call))
    return {name: (min(w for w, _ in t), min(c for _, c in t)) for name, t in got.items()}


def scan_threads(files, threads):
    """scan() from `threads` Python threads taking files from one list."""
    index = iter(range(len(files)))
    lock = threading.Lock()

    def run():
        while True:
            with lock:
                i = next(index, None)
            if i is None:
                return
            try:
                rscan.scan(files[i])
            except rscan.ScanError:
                pass

    pool = [threading.Thread(target=run) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()


if "many" in only or "files" in only:
    calls = {}
    for j in jobs:
        if "many" in only:
            calls["scan_many json jobs=%d" % j] = lambda j=j: rscan.scan_many(sources, jobs=j, json=True)
        if "files" in only:
            calls["scan_files json jobs=%d" % j] = lambda j=j: list(rscan.scan_files(paths, jobs=j, json=True))
    times = best_in_turn(calls)
    for kind in ("scan_many", "scan_files"):
        if kind.split("_")[1] not in only:
            continue
        base = times["%s json jobs=1" % kind][0]
        for j in jobs:
            wall = times["%s json jobs=%d" % (kind, j)][0]
            print("%-28s %8.3f s  %6.2f x jobs=1  (%.2f of %d)" % ("%s(json=True, jobs=%d)" % (kind, j), wall,
                                                                  base / wall, base / wall / j, j))

if "replies" in only:
    calls = {"scan_many jobs=%d" % j: lambda j=j: rscan.scan_many(sources, jobs=j) for j in jobs}
    calls.update({"scan_files jobs=%d" % j: lambda j=j: list(rscan.scan_files(paths, jobs=j)) for j in jobs})
    times = best_in_turn(calls)
    for kind in ("scan_many", "scan_files"):
        base = times["%s jobs=1" % kind][0]
        for j in jobs:
            wall, caller = times["%s jobs=%d" % (kind, j)]
            print("%-28s %8.3f s  %6.2f x jobs=1; caller's CPU %.3f s, wall %.2f x it" %
                  ("%s(jobs=%d)" % (kind, j), wall, base / wall, caller, wall / caller))

if "loop" in only:
    def loop():
        out = []
        for s in sources:
            try:
                out.append(rscan.scan(s))
            except rscan.ScanError as e:
                out.append(e)
        return out

    times = best_in_turn({"loop": loop,
                          "many": lambda: rscan.scan_many(sources, jobs=1)})
    print("scan_many(jobs=1) %.3f s, [scan(s) for s in sources] %.3f s: %.2f x the loop's time" %
          (times["many"][0], times["loop"][0], times["many"][0] / times["loop"][0]))

if "threads" in only:
    for name, files in (("all files", sources), ("files under 4 KiB", small)):
        times = best_in_turn({t: (lambda t=t, files=files: scan_threads(files, t)) for t in (1, 2, 4)})
        print("scan() from 1/2/4 Python threads, %s: %.3f / %.3f / %.3f s: %.2f and %.2f x one thread" %
              (name, times[1][0], times[2][0], times[4][0], times[1][0] / times[2][0], times[1][0] / times[4][0]))
