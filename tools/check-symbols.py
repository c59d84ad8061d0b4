#!/usr/bin/env python3
"""Checks the symbol scan against the lists over the conformance sets.

usage: check-symbols.py BUILD_DIR [--dir DIR] [--set NAME ...] [--jobs N]

For every request of every set whose expected reply is not FAIL, runs
rscan.symbols (the module built in BUILD_DIR/python) on the request's source
and excluded ranges and checks that
  - the symbols of the eight definition kinds, in order, are the reply's
    definitions;
  - the imports and paths with their columns dropped are the reply's lists;
  - every symbol's, import's and path's line and column point at its name.
DIR defaults to ../shared/conformance from the repository's root; when it is
missing the check says so and passes. Exit status 0 when everything agrees."""
import argparse, gzip, json, os, sys
from concurrent.futures import ProcessPoolExecutor

DEFINITION_KINDS = {"const", "enum", "function", "static", "struct", "trait", "type_alias", "union"}


def load(path):
    with gzip.open(path, "rb") as f:
        return f.read().split(b"\n")[:-1]


def prepared(source):
    # As the scan prepares a source: a byte-order mark and an interpreter
    # line (kept as an empty line) are not part of the text.
    if source.startswith("\ufeff"):
        source = source[1:]
    if source.startswith("#!"):
        rest = source[2:].lstrip()
        if not rest.startswith("["):
            nl = source.find("\n")
            source = source[nl:] if nl >= 0 else ""
    if source.startswith("\ufeff"):
        source = source[1:]
    return source


def points_at(lines, line, column, name):
    if line < 1 or line > len(lines):
        return False
    at = lines[line - 1][column - 1:]
    if at.startswith(name):
        return True
    if name.startswith("Self") and at.startswith("self"):
        return True
    if name.startswith("doc") and (at.startswith("//") or at.startswith("/*")):
        return True
    first = name.split("::")[0]
    return (at.startswith("::") and at[2:].lstrip().startswith(first)) or at.startswith("<")


def check_one(args):
    build, request, expected, name = args
    import rscan  # noqa: imported in each worker
    req = json.loads(request)
    want = json.loads(expected)
    try:
        got = rscan.symbols(req["source"], [tuple(r) for r in req["excluded"]])
    except rscan.ScanError as e:
        return ["%s: not accepted: %s" % (name, e)]
    problems = []
    definitions = [s.name for s in got.symbols if s.kind in DEFINITION_KINDS]
    if definitions != want["definitions"]:
        problems.append("%s: definitions differ" % name)
    if [[i.local_name, i.full_path] for i in got.imports] != want["imports"]:
        problems.append("%s: imports differ" % name)
    if [[p.line, p.text] for p in got.paths] != want["paths"]:
        problems.append("%s: paths differ" % name)
    lines = prepared(req["source"]).split("\n")
    for s in got.symbols:
        if not points_at(lines, s.line, s.column, s.name):
            problems.append("%s: %s %s at %d:%d" % (name, s.kind, s.name, s.line, s.column))
    for i in got.imports:
        if not points_at(lines, i.line, i.column, i.local_name):
            problems.append("%s: import %s at %d:%d" % (name, i.local_name, i.line, i.column))
    for p in got.paths:
        # A path's text drops generic arguments: its first segment is there.
        if not points_at(lines, p.line, p.column, p.text.split("::")[0]):
            problems.append("%s: path %s at %d:%d" % (name, p.text, p.line, p.column))
    return problems[:5]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--dir", default=os.path.join(here, "..", "..", "shared", "conformance"))
    ap.add_argument("--set", action="append")
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    if not os.path.isdir(a.dir):
        print("check-symbols: no conformance sets at %s; nothing to check" % a.dir)
        return 0
    sys.path.insert(0, os.path.join(os.path.abspath(a.build), "python"))
    os.environ["PYTHONPATH"] = os.path.join(os.path.abspath(a.build), "python")
    sets = a.set or sorted(f[:-len(".requests.jsonl.gz")] for f in os.listdir(a.dir) if f.endswith(".requests.jsonl.gz"))
    total = failed = symbols = 0
    with ProcessPoolExecutor(a.jobs) as pool:
        for name in sets:
            reqs = load(os.path.join(a.dir, name + ".requests.jsonl.gz"))
            exp = load(os.path.join(a.dir, name + ".expected.jsonl.gz"))
            names = [n.decode() for n in load(os.path.join(a.dir, name + ".names.txt.gz"))]
            work = [(a.build, r, e, n) for r, e, n in zip(reqs, exp, names) if e != b"FAIL"]
            bad = 0
            for problems in pool.map(check_one, work, chunksize=64):
                total += 1
                if problems:
                    bad += 1
                    if failed + bad <= 20:
                        print("\n".join(problems))
            failed += bad
            print("%s: %d sources, %d disagree" % (name, len(work), bad), flush=True)
    print("%d agree, %d disagree" % (total - failed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
