"""Where the benchmarks find their input: the streams and the tree that
tools/get-crates.sh makes from Debian's crate sources, in build/bench-data
(or RSCAN_BENCH_DATA), or, only when asked with --conformance DIR, the
sets of a conformance directory (DIR/NAME.requests.jsonl.gz beside
NAME.expected.jsonl.gz, the requests expected to fail left out)."""
import gzip, os, sys

here = os.path.dirname(os.path.abspath(__file__))
DATA = os.environ.get("RSCAN_BENCH_DATA") or os.path.join(os.path.dirname(here), "build", "bench-data")
# The streams tools/get-crates.sh writes.
STREAMS = ("crates", "crates-excl", "crates3k")


def stream_path(name):
    """The file of the stream `name` (one of STREAMS, or a path)."""
    path = os.path.join(DATA, name + ".jsonl") if name in STREAMS else name
    if not os.path.exists(path):
        sys.exit("%s: no %s: make it with bash tools/get-crates.sh (or give --conformance DIR for a set there)"
                 % (os.path.basename(sys.argv[0]), path))
    return path


def lines(name, conformance=None):
    """The request lines (bytes, without their line feeds) of the stream or
    set `name`."""
    if conformance is None:
        with open(stream_path(name), "rb") as f:
            return [line for line in f.read().split(b"\n") if line]
    requests = gzip.open(os.path.join(conformance, name + ".requests.jsonl.gz")).read().split(b"\n")
    expected = gzip.open(os.path.join(conformance, name + ".expected.jsonl.gz")).read().split(b"\n")
    return [r for r, e in zip(requests, expected) if r and e != b"FAIL"]


def tree_path():
    """The tree of .rs files tools/get-crates.sh copies."""
    path = os.path.join(DATA, "tree")
    if not os.path.isdir(path):
        sys.exit("%s: no %s: make it with bash tools/get-crates.sh" % (os.path.basename(sys.argv[0]), path))
    return path
