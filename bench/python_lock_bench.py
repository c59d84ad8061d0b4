#!/usr/bin/env python3
"""Where rscan.scan should keep the interpreter lock: scan() from 1, 2 and
4 Python threads taking files from one shared list, the files grouped by
size, with each module given (one built with the lock released for every
source, one that never releases it, the one as built). For each group the
throughput of 2 and 4 threads against one: a group where releasing gives
less than keeping is one the module should scan with the lock held.

Build the variants with the pip backend, e.g.
  for n in 0 1000000000000; do
    CFLAGS=-DSCAN_KEEP_LOCK_BELOW=$n python3 -m pip install --no-build-isolation \\
      --no-deps --target /tmp/rscan-lock-$n .
  done
usage: bench/python_lock_bench.py [--runs 5] [--cpus 0-3] DIR...
The files are the crate sources under /usr/share/cargo/registry (--root)."""
import argparse
import glob
import os
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("dirs", nargs="+")
ap.add_argument("--root", default="/usr/share/cargo/registry")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--cpus")
ap.add_argument("--files", type=int, default=0)
ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
a = ap.parse_args()

GROUPS = [(0, 1024), (1024, 2048), (2048, 4096), (4096, 8192), (8192, 16384), (16384, 65536), (65536, 1 << 40)]

if a.child:
    import gc
    import threading
    import time
    sys.path.insert(0, a.dirs[0])
    import rscan
    paths = sorted(glob.glob(os.path.join(a.root, "**", "*.rs"), recursive=True))
    if a.files:
        paths = paths[:a.files]
    sources = [open(p, "rb").read() for p in paths]

    def scan_threads(files, threads):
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
        start = time.perf_counter()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        return time.perf_counter() - start

    for low, high in GROUPS:
        files = [s for s in sources if low <= len(s) < high]
        best = {1: [], 2: [], 4: []}
        for _ in range(a.runs):
            for t in best:
                gc.collect()
                best[t].append(scan_threads(files, t))
        one, two, four = (min(best[t]) for t in (1, 2, 4))
        print("%8d-%-8s %6d files %8.1f us/file  2 threads %.2f x, 4 threads %.2f x" %
              (low, high if high < 1 << 40 else "", len(files), one / len(files) * 1e6, one / two, one / four))
    sys.exit(0)

print(os.popen("uptime").read().strip())
for d in a.dirs:
    print("module in", d)
    command = [sys.executable, __file__, "--child", "--runs", str(a.runs), "--root", a.root, "--files", str(a.files), d]
    if a.cpus:
        command = ["taskset", "-c", a.cpus] + command
    subprocess.run(command, check=True)
