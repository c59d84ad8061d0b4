#!/usr/bin/env python3
"""Checks that the installed library answers as the installed filter does.

usage: tools/check-library.py --prefix P --python-dir D [--set NAME ...]
                              [--threads N]

Loads the Python module (the C extension over librscan) from the directory
D and runs P/bin/rscan.
With ../shared/conformance present, the requests of each set (default:
small-libs and grammar) are the cases; without it, the golden files of
tests/golden. For every case:
  - accepted by the filter: rscan.scan_json gives its reply line byte for
    byte and rscan.scan gives json.loads of it with each import and path a
    tuple;
  - rejected while parsing: the library raises ScanError with the filter's
    diagnostic without "rscan: ";
  - rejected for bytes that are not UTF-8, which the filter reports as
    "reading standard input: stream did not contain valid UTF-8": the
    library's ScanError says "the source is not UTF-8 at line L, column C"
    instead, L and C the place of the first byte that does not begin a
    well-formed character (the place Python's strict UTF-8 decoder stops
    at), the column counted in characters from 1.
Requests the filter rejects while decoding JSON carry nothing the library
takes, and are counted apart. Last, every case is scanned again from N
threads at once (default 4), which must give the same answers.
Exit status 0 when everything agrees."""
import argparse, concurrent.futures, glob, gzip, json, os, subprocess, sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
ap = argparse.ArgumentParser()
ap.add_argument("--prefix", required=True)
ap.add_argument("--python-dir", required=True, help="the directory the module is installed in")
ap.add_argument("--set", action="append", dest="sets")
ap.add_argument("--dir", default=os.path.join(root, "..", "shared", "conformance"))
ap.add_argument("--threads", type=int, default=4)
a = ap.parse_args()

sys.path.insert(0, a.python_dir)
import rscan  # noqa: E402

binary = os.path.join(a.prefix, "bin", "rscan")


def with_tuples(reply):
    """A reply as json.loads gives it, with each import and path a tuple, as
    rscan.scan gives them."""
    return {"definitions": reply["definitions"], "imports": [tuple(i) for i in reply["imports"]],
            "paths": [tuple(p) for p in reply["paths"]]}


def load_lines(path):
    with gzip.open(path, "rb") as f:
        return f.read().split(b"\n")[:-1]


def cases():
    """(name, request line, whether it is expected to fail) triples."""
    if os.path.isdir(a.dir):
        for name in a.sets or ["small-libs", "grammar"]:
            requests = load_lines(os.path.join(a.dir, name + ".requests.jsonl.gz"))
            expected = load_lines(os.path.join(a.dir, name + ".expected.jsonl.gz"))
            names = load_lines(os.path.join(a.dir, name + ".names.txt.gz"))
            for n, r, e in zip(names, requests, expected):
                yield "%s: %s" % (name, n.decode()), r, e == b"FAIL"
        return
    print("check-library: %s not found, using tests/golden" % a.dir)
    for path in sorted(glob.glob(os.path.join(root, "tests", "golden", "*", "*.rs"))):
        with open(path, "rb") as f:
            source = f.read().decode("utf-8", "surrogateescape")
        excluded_path = path[:-3] + ".excluded"
        excluded = json.load(open(excluded_path)) if os.path.exists(excluded_path) else []
        line = json.dumps({"excluded": excluded, "source": source}, ensure_ascii=False)
        yield os.path.relpath(path, root), line.encode("utf-8", "surrogateescape"), "/fail/" in path


FILTER_NOT_UTF8 = b"reading standard input: stream did not contain valid UTF-8"


def library_wording(answer, source):
    """The filter's answer as the library words it: the same but for a
    source that is not UTF-8, for which the library names the source and
    the place of its first bad byte."""
    ok, text = answer
    if ok or text != FILTER_NOT_UTF8:
        return answer
    try:
        source.decode("utf-8")
        return answer
    except UnicodeDecodeError as e:
        before = source[:e.start]
    line_start = before.rfind(b"\n") + 1
    column = 1 + sum(1 for b in before[line_start:] if b & 0xC0 != 0x80)
    return False, b"the source is not UTF-8 at line %d, column %d" % (before.count(b"\n") + 1, column)


def library_answer(source, excluded):
    try:
        return True, rscan.scan_json(source, excluded)
    except rscan.ScanError as e:
        return False, str(e).encode()


def filter_answers(lines):
    """The filter's answer to each line: (True, reply) or (False, diagnostic
    without "rscan: "). The filter stops at the first request it rejects, so
    it starts again after each."""
    answers = []
    while len(answers) < len(lines):
        p = subprocess.run([binary], input=b"".join(line + b"\n" for line in lines[len(answers):]),
                           capture_output=True)
        answers += [(True, reply) for reply in p.stdout.split(b"\n")[:-1]]
        if p.returncode == 0:
            break
        if p.returncode != 101 or not p.stderr.startswith(b"rscan: "):
            sys.exit("check-library: the filter ended with status %d: %r" % (p.returncode, p.stderr[:300]))
        answers.append((False, p.stderr[len(b"rscan: "):].rstrip(b"\n")))
    return answers


def main():
    all_cases = list(cases())
    # The requests expected to be accepted go through one filter, each of the
    # others through a filter of its own, side by side.
    streamed = [i for i, c in enumerate(all_cases) if not c[2]]
    alone = [i for i, c in enumerate(all_cases) if c[2]]
    answers = dict(zip(streamed, filter_answers([all_cases[i][1] for i in streamed])))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for i, answer in zip(alone, pool.map(lambda i: filter_answers([all_cases[i][1]])[0], alone)):
            answers[i] = answer

    inputs, expected, decoding = [], [], 0
    problems = []
    for i, (name, line, _) in enumerate(all_cases):
        ok, text = answers[i]
        if not ok and text.startswith(b"decoding"):
            decoding += 1
            continue
        request = json.loads(line)
        source = request["source"].encode("utf-8", "surrogatepass")
        excluded = [tuple(pair) for pair in request["excluded"]]
        got = library_answer(source, excluded)
        if got != library_wording((ok, text), source):
            problems.append("%s: the filter gives %r, the library %r" % (name, (ok, text[:200]), (got[0], got[1][:200])))
        elif ok and rscan.scan(request["source"], excluded) != with_tuples(json.loads(text)):
            problems.append("%s: rscan.scan differs from json.loads of the reply" % name)
        inputs.append((name, source, excluded))
        expected.append(got)

    # The same scans from several threads at once (the module lets go of
    # the interpreter lock during each scan).
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.threads) as pool:
        again = list(pool.map(lambda c: library_answer(c[1], c[2]), inputs + inputs[::-1]))
    for (name, _, _), want, got in zip(inputs + inputs[::-1], expected + expected[::-1], again):
        if got != want:
            problems.append("%s: differs when scanned on several threads" % name)

    accepted = sum(1 for ok, _ in expected if ok)
    print("check-library: %d cases (%d accepted, %d rejected while parsing) against the filter, "
          "%d rejected while decoding the request left out; %d problems"
          % (len(expected), accepted, len(expected) - accepted, decoding, len(problems)))
    for p in problems[:10]:
        print("  " + p)
    return 1 if problems else 0


sys.exit(main())
