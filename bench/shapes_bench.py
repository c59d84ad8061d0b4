#!/usr/bin/env python3
"""Shapes benchmark: the code build tools generate, one large request at a
time. Each shape is generated at a few sizes, sent as a single request to
one rscan process, and reported as MB/s of Rust source (median of the runs)
and peak resident memory per source byte (/usr/bin/time, Debian package
`time`). "CPU MB/s" divides by the median user + system time instead of the
wall time: on a busy machine it shows the work without the waiting.

usage: bench/shapes_bench.py [--binary build/rscan] [--runs 3]
                             [--sizes 5,20,50] [SHAPE...]
  SHAPE names one of the shapes below (default: all).
  --sizes gives the source sizes in MB.
Code shapes should run at 50 MB/s or more, text shapes (one literal or one
comment) at 400 MB/s or more, with memory linear in the size."""
import argparse, json, os, statistics, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))


def repeat_lines(make, size):
    # Lines made by make(n) until the text reaches `size` bytes.
    parts, total, n = [], 0, 0
    while total < size:
        s = make(n)
        parts.append(s)
        total += len(s)
        n += 1
    return "".join(parts)


def functions(size):
    return repeat_lines(
        lambda n: "pub fn f%d(a: u8, b: &mut Vec<u8>) -> Option<u8> { let x = a::b::<T>(y, z.w()); x }\n" % n, size)


def bindings(size):
    def unit(n):
        return ("#[repr(C)]\n#[derive(Debug, Copy, Clone)]\npub struct s_%d {\n"
                "    pub next: *mut s_%d,\n    pub data: *const ::std::os::raw::c_void,\n"
                "    pub len: usize,\n    pub flags: u32,\n}\n"
                "extern \"C\" {\n    pub fn s_%d_init(p: *mut s_%d, n: ::std::os::raw::c_int) -> ::std::os::raw::c_int;\n"
                "    pub static mut s_%d_count: u64;\n}\n") % (n, n, n, n, n)
    return repeat_lines(unit, size)


def table(size):
    body = repeat_lines(lambda n: "    (%d, \"name_%d\", %d.5, Kind::K%d),\n" % (n, n, n, n % 7), size)
    return "pub static TABLE: &[(u32, &str, f64, Kind)] = &[\n" + body + "];\n"


def long_line(size):
    body = repeat_lines(lambda n: "a + b * c - d; ", size)
    return "fn f() { " + body + "}\n"


def uses(size):
    return repeat_lines(lambda n: "use a%d::{b, c::{d, e as f}, g::*};\n" % n, size)


def string_literal(size):
    body = repeat_lines(lambda n: "line %d of a long text, with some words in it.\\n\n" % n, size)
    return "pub const TEXT: &str = \"" + body + "\";\n"


def block_comment(size):
    body = repeat_lines(lambda n: " * line %d of a long comment\n" % n, size)
    return "/*\n" + body + " */\nfn main() {}\n"


SHAPES = [
    ("functions", "code", functions),
    ("bindings", "code", bindings),
    ("table", "code", table),
    ("long-line", "code", long_line),
    ("uses", "code", uses),
    ("string", "text", string_literal),
    ("comment", "text", block_comment),
]


def run(binary, path):
    # /usr/bin/time reports the peak of rscan alone (a child forked from this
    # script would start with the script's own, much larger, memory).
    with open(path, "rb") as stdin:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", binary], stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("rscan failed: " + p.stderr.decode()[-300:])
    peak_kb, user, system = p.stderr.split()[-3:]
    return wall, int(peak_kb) * 1024, float(user) + float(system)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("shapes", nargs="*")
    ap.add_argument("--binary", default=os.path.join(here, "..", "build", "rscan"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--sizes", default="5,20,50")
    # On a machine shared with other work the neighbours' load only ever
    # adds time: the best run is then the figure to read.
    ap.add_argument("--best", action="store_true", help="report the best run's times, not the median")
    a = ap.parse_args()
    pick = min if a.best else statistics.median
    sizes = [float(s) for s in a.sizes.split(",")]
    chosen = [s for s in SHAPES if not a.shapes or s[0] in a.shapes]
    print("%-10s %-4s %8s %9s %9s %10s %12s" % ("shape", "kind", "MB", "MB/s", "CPU MB/s", "peak MB", "bytes/byte"))
    for name, kind, make in chosen:
        for mb in sizes:
            source = make(int(mb * 1e6))
            line = (json.dumps({"excluded": [], "source": source}) + "\n").encode()
            with tempfile.NamedTemporaryFile(delete=False) as f:
                f.write(line)
                path = f.name
            walls, peaks, cpus = [], [], []
            for _ in range(a.runs):
                wall, peak, cpu = run(a.binary, path)
                walls.append(wall)
                peaks.append(peak)
                cpus.append(cpu)
            os.unlink(path)
            n = len(source.encode())
            wall = pick(walls)
            cpu = max(pick(cpus), 0.005)
            print("%-10s %-4s %8.1f %9.1f %9.1f %10.1f %12.1f" % (name, kind, n / 1e6, n / 1e6 / wall, n / 1e6 / cpu,
                                                                   max(peaks) / 1e6, max(peaks) / n), flush=True)


if __name__ == "__main__":
    main()
