#!/usr/bin/env python3
"""The library against the filter: CPU time (user + system) per MB of Rust
source, each on the same requests, best of N runs.

  filter    rscan reading the requests as one stream, its output thrown
            away (its CPU time from the kernel's account of the child);
  library   bench/capi_bench on one thread: rscan_scan_ranges on every
            source with the reply text read back ("reply"), or with every
            string of the three lists read through the accessors ("lists").

The inputs are conformance sets (requests expected to fail left out) and
generated shapes of bench/shapes_bench.py, one large request each. Peak
resident memory is given for both (capi_bench's includes the sources it
holds, as the filter's includes the request line).

usage: bench/library_bench.py [--build build] [--runs 5] [--cpu N]
                              [--sets debian] [--shapes functions,uses]
                              [--size 18.8]
--cpu N pins both to CPU N (the two CPUs of a small virtual machine can
differ much in speed)."""
import argparse, gzip, json, os, re, resource, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import shapes_bench  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(here, "..", "build"))
ap.add_argument("--dir", default=os.path.join(here, "..", "..", "shared", "conformance"))
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--cpu", type=int)
ap.add_argument("--sets", default="debian")
ap.add_argument("--shapes", default="functions,bindings,uses")
ap.add_argument("--size", type=float, default=18.8, help="size of each generated shape in MB")
a = ap.parse_args()

pin = ["taskset", "-c", str(a.cpu)] if a.cpu is not None else []


# Peak memory through /usr/bin/time (Debian package `time`): a program
# started straight from this script would begin with the script's own peak.
def timed(args, **kwargs):
    """(completed process, peak bytes) of `args`."""
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + pin + args, stderr=subprocess.PIPE, **kwargs)
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (args[0], p.stderr.decode()[-300:]))
    return p, int(p.stderr.split()[-1]) * 1024


def filter_run(path):
    """(CPU seconds, peak bytes) of one run of the filter over `path`."""
    with open(path, "rb") as stdin:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        _, peak = timed([os.path.join(a.build, "rscan")], stdin=stdin, stdout=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, peak


def library_run(path, lists):
    """(CPU ms per MB, peak bytes) of capi_bench, best of the runs."""
    args = [os.path.join(a.build, "bench", "capi_bench"), path, "1", str(a.runs)] + (["--lists"] if lists else [])
    p, peak = timed(args, stdout=subprocess.PIPE)
    ms = float(re.search(r"1 thread: .* ([0-9.]+) ms per MB", p.stdout.decode()).group(1))
    return ms, peak


def inputs():
    for name in a.sets.split(",") if a.sets else []:
        requests = gzip.open(os.path.join(a.dir, name + ".requests.jsonl.gz")).read().split(b"\n")
        expected = gzip.open(os.path.join(a.dir, name + ".expected.jsonl.gz")).read().split(b"\n")
        lines = [r for r, e in zip(requests, expected) if r and e != b"FAIL"]
        size = sum(len(json.loads(r)["source"].encode("utf-8", "surrogatepass")) for r in lines)
        yield name, b"".join(l + b"\n" for l in lines), size
    for name, _, make in shapes_bench.SHAPES:
        if name in (a.shapes.split(",") if a.shapes else []):
            source = make(int(a.size * 1e6))
            yield name, (json.dumps({"excluded": [], "source": source}) + "\n").encode(), len(source.encode())


print("%-12s %7s %11s %11s %7s %11s %7s %10s %10s" % ("input", "MB", "filter", "lib reply", "ratio", "lib lists",
                                                       "ratio", "filter MB", "lib MB"))
for name, data, size in inputs():
    with tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        runs = [filter_run(path) for _ in range(a.runs)]
        filter_ms = min(cpu for cpu, _ in runs) * 1e3 / (size / 1e6)
        filter_peak = max(peak for _, peak in runs)
        reply_ms, lib_peak = library_run(path, False)
        lists_ms, _ = library_run(path, True)
    finally:
        os.unlink(path)
    print("%-12s %7.1f %8.2f ms %8.2f ms %7.3f %8.2f ms %7.3f %10.1f %10.1f" % (
        name, size / 1e6, filter_ms, reply_ms, reply_ms / filter_ms, lists_ms, lists_ms / filter_ms,
        filter_peak / 1e6, lib_peak / 1e6), flush=True)
