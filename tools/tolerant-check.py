#!/usr/bin/env python3
"""Checks rscan's tolerant scan on files in the middle of an edit.

From valid files of the conformance data it makes single-edit mutants that
keep every line break, in seven classes:
  balanced:   a token dropped, duplicated, replaced or inserted (never a
              bracket or a quote);
  unbalanced: a bracket dropped, a bracket added, a quote inserted.
For each mutant the exact scan refuses, it runs the tolerant scan of the
mutant (with the file's excluded ranges E) and the exact scan of the
original with E plus the regions the tolerant scan left out, and checks that
the two give the same lists (the contract). Recall is the share of the
original's records (definitions, imports and paths, with E) the tolerant
scan kept, averaged over the mutants (the pooled recall divides all records
kept by all records of the originals). Mutants the exact scan accepts must give the exact lists and no
problem in tolerant mode.

With --valid, checks instead that every valid conformance file gives its
exact lists and no problem in tolerant mode.

Usage: tools/tolerant-check.py BUILD/librscan.so.1 [--mutants N] [--seed S]
       [--data DIR] [--show N] [--valid]
"""

import argparse
import collections
import ctypes
import gzip
import json
import os
import random
import re
import sys
import time


class Range(ctypes.Structure):
    _fields_ = [("first", ctypes.c_uint64), ("last", ctypes.c_uint64)]


class Problem(ctypes.Structure):
    _fields_ = [("line", ctypes.c_uint64), ("column", ctypes.c_uint64),
                ("message", ctypes.c_char_p), ("message_length", ctypes.c_size_t),
                ("first_line", ctypes.c_uint64), ("last_line", ctypes.c_uint64)]


class Library:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        vp = ctypes.c_void_p
        sz = ctypes.c_size_t
        lib.rscan_scan_ranges.restype = vp
        lib.rscan_scan_ranges.argtypes = [ctypes.c_char_p, sz, ctypes.POINTER(Range), sz]
        lib.rscan_scan_tolerant.restype = vp
        lib.rscan_scan_tolerant.argtypes = [ctypes.c_char_p, sz, ctypes.POINTER(Range), sz]
        for name in ("rscan_result_free", "rscan_tolerant_result_free"):
            getattr(lib, name).argtypes = [vp]
            getattr(lib, name).restype = None
        for name in ("rscan_result_ok", "rscan_tolerant_result_ok"):
            getattr(lib, name).argtypes = [vp]
            getattr(lib, name).restype = ctypes.c_int
        for name in ("rscan_result_reply_json", "rscan_tolerant_result_reply_json"):
            getattr(lib, name).argtypes = [vp, ctypes.POINTER(sz)]
            getattr(lib, name).restype = ctypes.c_void_p
        for kind in ("definition", "import", "path"):
            for prefix in ("rscan_result_", "rscan_tolerant_result_"):
                f = getattr(lib, prefix + kind + "_count")
                f.argtypes = [vp]
                f.restype = sz
        lib.rscan_tolerant_result_problem_count.argtypes = [vp]
        lib.rscan_tolerant_result_problem_count.restype = sz
        lib.rscan_tolerant_result_problem.argtypes = [vp, sz]
        lib.rscan_tolerant_result_problem.restype = ctypes.POINTER(Problem)
        self.lib = lib

    @staticmethod
    def _ranges(excluded):
        arr = (Range * max(1, len(excluded)))()
        for i, (a, b) in enumerate(excluded):
            arr[i].first = a
            arr[i].last = b
        return arr

    def exact(self, source, excluded):
        """(reply JSON or None, record count)."""
        lib = self.lib
        r = lib.rscan_scan_ranges(source, len(source), self._ranges(excluded), len(excluded))
        try:
            if not lib.rscan_result_ok(r):
                return None, 0
            n = ctypes.c_size_t()
            p = lib.rscan_result_reply_json(r, ctypes.byref(n))
            count = (lib.rscan_result_definition_count(r) + lib.rscan_result_import_count(r) +
                     lib.rscan_result_path_count(r))
            return ctypes.string_at(p, n.value), count
        finally:
            lib.rscan_result_free(r)

    def tolerant(self, source, excluded):
        """(reply JSON or None, record count, [(line, column, message, first, last)])."""
        lib = self.lib
        r = lib.rscan_scan_tolerant(source, len(source), self._ranges(excluded), len(excluded))
        try:
            if not lib.rscan_tolerant_result_ok(r):
                return None, 0, []
            n = ctypes.c_size_t()
            p = lib.rscan_tolerant_result_reply_json(r, ctypes.byref(n))
            count = (lib.rscan_tolerant_result_definition_count(r) + lib.rscan_tolerant_result_import_count(r) +
                     lib.rscan_tolerant_result_path_count(r))
            problems = []
            for i in range(lib.rscan_tolerant_result_problem_count(r)):
                q = lib.rscan_tolerant_result_problem(r, i).contents
                problems.append((q.line, q.column, ctypes.string_at(q.message, q.message_length).decode(),
                                 q.first_line, q.last_line))
            return ctypes.string_at(p, n.value), count, problems
        finally:
            lib.rscan_tolerant_result_free(r)


# Sets of real files (not the grammar cases, the snippets or the mutants).
REAL_SETS = ["debian", "debian-excl", "tokio", "serde", "syn", "cargo", "ripgrep", "axum", "hyper", "helix",
             "embassy", "bevy", "miri", "ruff", "small-libs", "ra-src", "rustfmt-src", "clippy-src"]
ALL_SETS = REAL_SETS + ["grammar", "ra-ok", "ra-err", "ra-misc", "rustfmt-tests", "rustfmt-misc", "clippy-ui",
                        "mutants"]


def valid_requests(data, sets):
    """Yields (set, source bytes, excluded) for each request expected to succeed."""
    for name in sets:
        req = os.path.join(data, name + ".requests.jsonl.gz")
        exp = os.path.join(data, name + ".expected.jsonl.gz")
        if not os.path.exists(req):
            continue
        with gzip.open(req, "rt", encoding="utf-8") as rq, gzip.open(exp, "rt", encoding="utf-8") as ex:
            for line, expected in zip(rq, ex):
                if expected.strip() == "FAIL":
                    continue
                r = json.loads(line)
                yield name, r["source"].encode("utf-8"), [tuple(x) for x in r.get("excluded", [])]


# A rough lexer, enough to find tokens to edit: comments and strings are one
# token each (and never edited when they span lines).
TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*(?:.|\n)*?\*/)
  | (?P<string>b?r(?P<h>\#*)"(?:.|\n)*?"(?P=h)|b?"(?:\\.|[^"\\])*")
  | (?P<char>b?'(?:\\.|[^'\\])'|'[A-Za-z_][A-Za-z0-9_]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<number>[0-9][0-9A-Za-z_.]*)
  | (?P<bracket>[()\[\]{}])
  | (?P<punct>::|->|=>|==|!=|<=|>=|&&|\|\||\.\.=|\.\.|[-+*/%^!&|=<>@.,;:#$?~])
  | (?P<space>\s+)
""", re.VERBOSE | re.DOTALL)

VOCAB = ["fn", "let", "struct", "impl", "pub", "use", "mod", "enum", "trait", "const", "static", "match", "if",
         "else", "for", "in", "while", "loop", "return", "mut", "ref", "where", "as", "self", "Self", "super",
         "crate", "type", "unsafe", "async", "await", "move", "dyn", "x", "foo", "Vec", "String", "i32", "0",
         "1", "::", ";", ",", ".", ":", "=", "==", "=>", "->", "+", "-", "*", "&", "|", "!", "?", "<", ">", "#",
         "'a", "..", "@"]


def tokens(text):
    out = []
    pos = 0
    n = len(text)
    while pos < n:
        m = TOKEN.match(text, pos)
        if not m:
            out.append(("other", pos, pos + 1))
            pos += 1
            continue
        kind = m.lastgroup if m.lastgroup != "h" else "string"
        if kind not in ("space", "comment"):
            out.append((kind, m.start(), m.end()))
        pos = m.end()
    return out


CLASSES = ["drop token", "duplicate token", "replace token", "insert token", "drop bracket", "add bracket",
           "insert quote"]
BALANCED = set(CLASSES[:4])


def mutate(text, toks, cls, rng):
    """One mutant of `text` of class `cls`, or None."""
    plain = [t for t in toks if t[0] not in ("bracket", "string", "char", "comment") and "\n" not in text[t[1]:t[2]]]
    if cls in ("drop token", "duplicate token", "replace token"):
        if not plain:
            return None
        kind, a, b = rng.choice(plain)
        if cls == "drop token":
            return text[:a] + text[b:]
        if cls == "duplicate token":
            return text[:b] + " " + text[a:b] + text[b:]
        word = rng.choice(VOCAB)
        return text[:a] + word + text[b:]
    if cls == "insert token":
        if not toks:
            return None
        _, a, _ = rng.choice(toks)
        return text[:a] + rng.choice(VOCAB) + " " + text[a:]
    if cls == "drop bracket":
        br = [t for t in toks if t[0] == "bracket"]
        if not br:
            return None
        _, a, b = rng.choice(br)
        return text[:a] + text[b:]
    if cls == "add bracket":
        if not toks:
            return None
        _, a, _ = rng.choice(toks)
        return text[:a] + rng.choice("()[]{}") + text[a:]
    if cls == "insert quote":
        if not toks:
            return None
        _, a, b = rng.choice(toks)
        at = rng.choice([a, b])
        return text[:at] + '"' + text[at:]
    return None


def check_valid(lib, args):
    total = agree = 0
    bad = []
    for name, source, excluded in valid_requests(args.data, ALL_SETS):
        total += 1
        exact, _ = lib.exact(source, excluded)
        tol, _, problems = lib.tolerant(source, excluded)
        if tol == exact and not problems:
            agree += 1
        elif len(bad) < args.show:
            bad.append((name, problems[:1]))
    print(f"valid files: {agree} of {total} give the exact lists and no problem in tolerant mode")
    for b in bad:
        print("  differs:", b)
    return agree == total


def check_mutants(lib, args):
    rng = random.Random(args.seed)
    files = [(n, s, e) for n, s, e in valid_requests(args.data, REAL_SETS)]
    rng.shuffle(files)
    stats = {c: collections.Counter() for c in CLASSES}
    recall = {c: [] for c in CLASSES}
    # Records kept and records of the originals, for the pooled recall.
    pooled = {c: [0, 0] for c in CLASSES}
    shown = 0
    rejected = 0
    started = time.time()
    i = 0
    while rejected < args.mutants and i < len(files) * 4:
        name, source, excluded = files[i % len(files)]
        i += 1
        try:
            text = source.decode("utf-8")
        except UnicodeDecodeError:
            continue
        toks = tokens(text)
        original, original_count = lib.exact(source, excluded)
        if original is None:
            continue
        for cls in args.classes or CLASSES:
            m = mutate(text, toks, cls, rng)
            if m is None or m.count("\n") != text.count("\n"):
                continue
            mb = m.encode("utf-8")
            st = stats[cls]
            exact, _ = lib.exact(mb, excluded)
            tol, count, problems = lib.tolerant(mb, excluded)
            if exact is not None:
                st["accepted"] += 1
                if tol != exact or problems:
                    st["accepted but differs"] += 1
                continue
            rejected += 1
            st["rejected"] += 1
            if tol is None:
                st["limit"] += 1
                continue
            regions = [(p[3], p[4]) for p in problems]
            expected, _ = lib.exact(source, excluded + regions)
            if expected == tol:
                st["contract"] += 1
                recall[cls].append(count / original_count if original_count else 1.0)
                pooled[cls][0] += count
                pooled[cls][1] += original_count
            else:
                recall[cls].append(0.0)
                pooled[cls][1] += original_count
                if shown < args.show and (not args.show_balanced or cls in BALANCED):
                    shown += 1
                    print(f"contract broken ({cls}) in a {name} file: problems {problems}")
                    if args.dump:
                        with open(os.path.join(args.dump, f"broken{shown}.rs"), "wb") as f:
                            f.write(mb)
                        with open(os.path.join(args.dump, f"broken{shown}.orig.rs"), "wb") as f:
                            f.write(source)
    elapsed = time.time() - started
    print(f"{rejected} rejected mutants of {i} files in {elapsed:.0f} s (seed {args.seed})")
    print("| Edit | Class | Rejected | Contract holds | Recall | Pooled recall | Accepted, same as exact |")
    print("|---|---|---:|---:|---:|---:|---:|")
    groups = {"balanced": [0, 0, [], [0, 0]], "unbalanced": [0, 0, [], [0, 0]]}
    for cls in CLASSES:
        st = stats[cls]
        g = groups["balanced" if cls in BALANCED else "unbalanced"]
        g[0] += st["rejected"]
        g[1] += st["contract"]
        g[2] += recall[cls]
        g[3][0] += pooled[cls][0]
        g[3][1] += pooled[cls][1]
        rate = 100.0 * st["contract"] / st["rejected"] if st["rejected"] else 100.0
        rec = sum(recall[cls]) / len(recall[cls]) if recall[cls] else 1.0
        acc = st["accepted"] - st["accepted but differs"]
        pool = pooled[cls][0] / pooled[cls][1] if pooled[cls][1] else 1.0
        print(f"| {cls} | {'balanced' if cls in BALANCED else 'unbalanced'} | {st['rejected']} | {rate:.2f} % "
              f"| {rec:.3f} | {pool:.3f} | {acc} of {st['accepted']} |")
    ok = True
    for g, (rej, con, rec, pool) in groups.items():
        rate = 100.0 * con / rej if rej else 100.0
        mean = sum(rec) / len(rec) if rec else 1.0
        share = pool[0] / pool[1] if pool[1] else 1.0
        print(f"| all {g} | {g} | {rej} | {rate:.2f} % | {mean:.3f} | {share:.3f} | |")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("library")
    ap.add_argument("--data", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "conformance"))
    ap.add_argument("--mutants", type=int, default=20000, help="rejected mutants to check (default 20000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--show", type=int, default=5)
    ap.add_argument("--dump", help="a directory to write the first broken mutants to")
    ap.add_argument("--show-balanced", action="store_true", help="show and dump only balanced mutants")
    ap.add_argument("--valid", action="store_true")
    ap.add_argument("--classes", nargs="*", choices=CLASSES, help="only these edit classes")
    args = ap.parse_args()
    if not os.path.isdir(args.data):
        args.data = "/work/shared/conformance"
    lib = Library(args.library)
    ok = check_valid(lib, args) if args.valid else check_mutants(lib, args)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
