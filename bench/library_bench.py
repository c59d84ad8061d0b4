#!/usr/bin/env python3
"""The library against the filter: CPU time (user + system) per MB of Rust
source, each on the same requests, best of N runs taken in turn.

  filter    rscan reading the requests as one stream, its replies read
            from a pipe as a peer reads them (to /dev/null the kernel would
            skip the copy into the pipe that every real use pays), its CPU
            time from the kernel's account of the child:
            the difference between a run over the requests three times and
            a run over them once, halved, so that what the process pays
            once (its start, the first touch of its working memory) is left
            out, as it is for the library;
  library   bench/capi_bench on one thread, kept through its runs:
            rscan_scan_ranges on every source with the reply text read back
            ("reply"), or with every string of the three lists read through
            the accessors ("lists").

The inputs are streams of tools/get-crates.sh (bench/bench_data.py), or
with --conformance DIR sets there (requests expected to fail left out), and
generated shapes of bench/shapes_bench.py, one large request each. Peak
resident memory is given for both (capi_bench's includes the sources it
holds, as the filter's includes the request line).

usage: bench/library_bench.py [--build build] [--runs 5] [--cpu N]
                              [--sets crates] [--shapes functions,uses]
                              [--size 18.8] [--conformance DIR]
--cpu N pins both to CPU N (the two CPUs of a small virtual machine can
differ much in speed)."""
import argparse, json, os, re, resource, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import bench_data  # noqa: E402
import shapes_bench  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(here, "..", "build"))
ap.add_argument("--conformance", metavar="DIR", help="read the sets of a conformance directory")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--cpu", type=int)
ap.add_argument("--sets", default="crates")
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
    """(CPU seconds, peak bytes) of one run of the filter over `path`, its
    replies read from a pipe and thrown away as they come."""
    with open(path, "rb") as stdin:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + pin + [os.path.join(a.build, "rscan")], stdin=stdin,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while p.stdout.read(1 << 20):
            pass
        err = p.stderr.read()
        if p.wait() != 0:
            sys.exit("rscan failed: %s" % err.decode()[-300:])
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, int(err.split()[-1]) * 1024


def library_run(path, lists):
    """(CPU ms per MB, peak bytes) of capi_bench: the best of three runs on
    one thread, so that at least two find the thread's memory warm."""
    args = [os.path.join(a.build, "bench", "capi_bench"), path, "1", "3"] + (["--lists"] if lists else [])
    p, peak = timed(args, stdout=subprocess.PIPE)
    ms = float(re.search(r"1 thread: .* ([0-9.]+) ms per MB", p.stdout.decode()).group(1))
    return ms, peak


def measure(path, data, size):
    """Best of the runs of each of: the filter over the requests once and
    three times, the library with the reply read and with the lists read;
    one of each in turn, so that a spell of load from neighbours touches
    them alike. Returns (filter ms per MB, reply ms per MB, lists ms per
    MB, filter peak bytes, library peak bytes)."""
    thrice = path + ".3"
    with open(thrice, "wb") as f:
        f.write(data * 3)
    once, three, reply, lists = [], [], [], []
    try:
        for _ in range(a.runs):
            once.append(filter_run(path))
            three.append(filter_run(thrice))
            reply.append(library_run(path, False))
            lists.append(library_run(path, True))
    finally:
        os.unlink(thrice)
    filter_ms = (min(c for c, _ in three) - min(c for c, _ in once)) / 2 * 1e3 / (size / 1e6)
    return (filter_ms, min(ms for ms, _ in reply), min(ms for ms, _ in lists), max(peak for _, peak in once),
            max(peak for _, peak in reply + lists))


def inputs():
    for name in a.sets.split(",") if a.sets else []:
        lines = bench_data.lines(name, a.conformance)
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
        filter_ms, reply_ms, lists_ms, filter_peak, lib_peak = measure(path, data, size)
    finally:
        os.unlink(path)
    print("%-12s %7.1f %8.2f ms %8.2f ms %7.3f %8.2f ms %7.3f %10.1f %10.1f" % (
        name, size / 1e6, filter_ms, reply_ms, reply_ms / filter_ms, lists_ms, lists_ms / filter_ms,
        filter_peak / 1e6, lib_peak / 1e6), flush=True)
