#!/usr/bin/env python3
"""The Python module against the C call: time per file of rscan.scan(),
rscan.scan_json() and json.loads(rscan.scan_json()) over a set of requests,
beside capi_bench's time per file for rscan_scan_ranges with every list
read (the C caller's equivalent of scan()); then scan() from 1 and 2 Python
threads at once, each scanning the whole set, with the throughput of two
against one. Best of N runs (the Python calls' runs taken in turn); CPU
time is the process's user + system.

usage: bench/python_bench.py [--build build] [--runs 5] [--pin] [SET]
  SET is a stream of tools/get-crates.sh (default crates3k) or a file of
  requests, or with --conformance DIR a set there (e.g. debian).
  --pin pins each thread to a CPU of its own (os.sched_setaffinity).
The module is imported from BUILD/python."""
import argparse, json, os, re, resource, subprocess, sys, tempfile, threading, time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import bench_data  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("set", nargs="?", default="crates3k")
ap.add_argument("--build", default=os.path.join(here, "..", "build"))
ap.add_argument("--conformance", metavar="DIR", help="read the sets of a conformance directory")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--pin", action="store_true")
a = ap.parse_args()

sys.path.insert(0, os.path.join(a.build, "python"))
import rscan  # noqa: E402

lines = bench_data.lines(a.set, a.conformance)
files = []
for line in lines:
    request = json.loads(line)
    files.append((request["source"].encode("utf-8", "surrogatepass"), [tuple(p) for p in request["excluded"]]))
size = sum(len(s) for s, _ in files)
cpus = sorted(os.sched_getaffinity(0))


def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def best(work, threads=1):
    """(wall, cpu) seconds of the best of the runs of `work` on `threads`
    threads at once."""
    walls, cpus_used = [], []
    for _ in range(a.runs):
        def run(t):
            if a.pin:
                os.sched_setaffinity(0, {cpus[t % len(cpus)]})
            work()
        pool = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
        c, w = cpu(), time.perf_counter()
        for p in pool:
            p.start()
        for p in pool:
            p.join()
        walls.append(time.perf_counter() - w)
        cpus_used.append(cpu() - c)
    return min(walls), min(cpus_used)


def each(call):
    def work():
        for source, excluded in files:
            call(source, excluded)
    return work


# The C call, from capi_bench on the same requests, one thread.
with tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False) as f:
    f.write(b"".join(l + b"\n" for l in lines))
    path = f.name
try:
    out = subprocess.run([os.path.join(a.build, "bench", "capi_bench"), path, "1", str(a.runs), "--lists"] +
                         (["--pin"] if a.pin else []), capture_output=True, text=True, check=True).stdout
finally:
    os.unlink(path)
c_wall, c_cpu = (float(x) for x in re.search(r"1 thread: ([0-9.]+) s, .* CPU ([0-9.]+) s", out).groups())
n = len(files)
print("%s: %d files, %.1f MB; best of %d%s" % (a.set, n, size / 1e6, a.runs, ", pinned" if a.pin else ""))
print("%-36s %10s %10s %8s" % ("per file", "wall", "CPU", "CPU / C"))
print("%-36s %7.1f us %7.1f us %8.2f" % ("C: rscan_scan_ranges, lists read", c_wall / n * 1e6, c_cpu / n * 1e6, 1))
# One run of each call in turn, best of the runs: a spell of load from
# neighbours then touches them alike.
calls = [("rscan.scan()", rscan.scan), ("rscan.scan_json()", rscan.scan_json),
         ("json.loads(rscan.scan_json())", lambda s, e: json.loads(rscan.scan_json(s, e)))]
runs, a.runs = a.runs, 1
times = {name: [] for name, _ in calls}
for _ in range(runs):
    for name, call in calls:
        times[name].append(best(each(call)))
a.runs = runs
for name, _ in calls:
    wall = min(w for w, _ in times[name])
    used = min(c for _, c in times[name])
    print("%-36s %7.1f us %7.1f us %8.2f" % (name, wall / n * 1e6, used / n * 1e6, used / c_cpu))
one, _ = best(each(rscan.scan), 1)
two, _ = best(each(rscan.scan), 2)
print("rscan.scan() on 2 threads at once: %.3f s against %.3f s on one: %.2f times one thread's throughput" %
      (two, one, 2 * one / two))
