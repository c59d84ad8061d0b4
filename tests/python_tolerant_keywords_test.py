#!/usr/bin/env python3
"""The tolerant= and symbols= keywords: scan(tolerant=True) and
symbols(tolerant=True) against scan_tolerant and the exact symbol scan of
the valid file, and scan_many / scan_files with either keyword or both
against the single-source functions, on worker threads, with hostile
arguments. From RSCAN_PYTHON_DIR."""
import glob
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["RSCAN_PYTHON_DIR"])
import rscan  # noqa: E402

SOURCE_DIR = os.environ["RSCAN_SOURCE_DIR"]

VALID = "use a::b;\nstruct S { x: u8 }\nimpl S {\n    fn m(&self) -> u8 { g() }\n}\nfn h() { k(); }\n"
DAMAGED = "use a::b;\nstruct S { x: u8 }\nimpl S {\n    fn m(&self) -> u8 { g() }\n}\nfn h(=) { k(); }\n"
PROBLEM = {"line": 6, "column": 6, "message": "expected a pattern, found `=`", "first_line": 6, "last_line": 6}


def single(source, excluded, tolerant, symbols):
    """What the single-source function gives, or the error it raises, as a
    comparable value."""
    try:
        if symbols:
            s = rscan.symbols(source, excluded, tolerant=tolerant)
            return ("symbols", tuple(s), s.problems)
        return ("scan", rscan.scan(source, excluded, tolerant=tolerant))
    except rscan.ScanError as e:
        return (type(e), str(e), e.kind)


def comparable(value):
    if isinstance(value, rscan.ScanError):
        return (type(value), str(value), value.kind)
    if isinstance(value, tuple):
        return ("symbols", tuple(value), value.problems)
    return ("scan", value)


class Keywords(unittest.TestCase):
    def test_scan_tolerant_keyword(self):
        self.assertEqual(rscan.scan(DAMAGED, tolerant=True), rscan.scan_tolerant(DAMAGED))
        self.assertEqual(rscan.scan(DAMAGED, [(1, 1)], tolerant=True)["problems"], [PROBLEM])
        self.assertEqual(rscan.scan(VALID, tolerant=True), dict(rscan.scan(VALID), problems=[]))
        # The exact reply is unchanged without it.
        self.assertNotIn("problems", rscan.scan(VALID, tolerant=False))
        with self.assertRaises(rscan.ScanError):
            rscan.scan(DAMAGED)
        with self.assertRaises(TypeError):
            rscan.scan(DAMAGED, None, True)
        with self.assertRaises(rscan.ScanError) as caught:
            rscan.scan("fn a(=) {}\nfn f() " + "{" * 2000000 + "}" * 2000000, tolerant=True)
        self.assertEqual(caught.exception.kind, "too_deep")

    def test_symbols_tolerant_keyword(self):
        s = rscan.symbols(DAMAGED, tolerant=True)
        self.assertEqual(s.problems, [PROBLEM])
        # Everything outside the problem's lines is the valid file's.
        exact = rscan.symbols(VALID, [(6, 6)])
        self.assertEqual(tuple(s), tuple(exact))
        self.assertEqual([(y.kind, y.name) for y in s.symbols],
                         [("struct", "S"), ("field", "x"), ("impl", "S"), ("method", "m")])
        # The exact record is as it was: three fields, problems an
        # attribute only.
        plain = rscan.symbols(VALID)
        symbols, imports, paths = plain
        self.assertEqual(len(plain), 3)
        self.assertEqual(plain.problems, [])
        self.assertNotIn("problems", repr(plain))
        self.assertEqual(tuple(rscan.symbols(VALID, tolerant=True)), tuple(plain))
        with self.assertRaises(rscan.ScanError):
            rscan.symbols(DAMAGED)
        for source, kind in [(b"fn a( {}\n\xff", "not_utf8"),
                             ("fn a(=) {}\nfn f() " + "{" * 2000000 + "}" * 2000000, "too_deep")]:
            with self.assertRaises(rscan.ScanError) as caught:
                rscan.symbols(source, tolerant=True)
            self.assertEqual(caught.exception.kind, kind)


class Batches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = []
        for kind in ("ok", "fail"):
            for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "golden", kind, "*.rs"))):
                excluded = []
                if os.path.exists(path[:-3] + ".excluded"):
                    with open(path[:-3] + ".excluded") as f:
                        excluded = [tuple(pair) for pair in json.load(f)]
                with open(path, "rb") as f:
                    cls.sources.append((path, f.read(), excluded))
        # Damaged sources, and the limits, in place among them.
        cls.sources += [("damaged", DAMAGED.encode(), []), ("damaged, excluded", DAMAGED.encode(), [(1, 2)]),
                        ("unclosed", b"fn a( {}\nfn b() {}\n", []), ("not UTF-8", b"fn a() {}\xff", []),
                        ("deep", ("fn f() " + "{" * 100000).encode(), [])]

    def modes(self):
        return [(t, s) for t in (False, True) for s in (False, True)]

    def test_scan_many_equals_the_single_source_functions(self):
        items = [(source, excluded) for _, source, excluded in self.sources]
        for tolerant, symbols in self.modes():
            want = [single(s, e, tolerant, symbols) for s, e in items]
            for jobs in (1, 2, 8):
                with self.subTest(tolerant=tolerant, symbols=symbols, jobs=jobs):
                    got = rscan.scan_many(items, jobs=jobs, tolerant=tolerant, symbols=symbols)
                    self.assertEqual([comparable(v) for v in got], want)
            # More sources than the threads' window.
            got = rscan.scan_many(items * 12, jobs=3, tolerant=tolerant, symbols=symbols)
            self.assertEqual([comparable(v) for v in got], want * 12)
        with self.assertRaises(ValueError):
            rscan.scan_many(items, json=True, tolerant=True)
        with self.assertRaises(ValueError):
            rscan.scan_many(items, json=True, symbols=True)

    def test_scan_files_equals_the_single_source_functions(self):
        with tempfile.TemporaryDirectory() as work:
            paths = []
            excluded = {}
            for i, (_, source, ranges) in enumerate(self.sources):
                path = os.path.join(work, "%d.rs" % i)
                with open(path, "wb") as f:
                    f.write(source)
                paths.append(path)
                if ranges:
                    excluded[path] = ranges
            missing = os.path.join(work, "missing.rs")
            for tolerant, symbols in self.modes():
                want = [single(s, e, tolerant, symbols) for _, s, e in self.sources]
                for jobs in (1, 4):
                    with self.subTest(tolerant=tolerant, symbols=symbols, jobs=jobs):
                        got = list(rscan.scan_files(paths + [missing], jobs=jobs, excluded=excluded,
                                                    tolerant=tolerant, symbols=symbols))
                        self.assertEqual([p for p, _ in got], paths + [missing])
                        self.assertEqual([comparable(v) for _, v in got[:-1]], want)
                        self.assertIsInstance(got[-1][1], FileNotFoundError)
                # An iterator left half read lets go of what it holds.
                it = rscan.scan_files(paths * 10, jobs=3, tolerant=tolerant, symbols=symbols)
                next(it)
                del it

    def test_arguments_that_change_while_read(self):
        # An __index__ that empties the ranges being read and rewrites a
        # buffer read before: every item was copied as it was when read.
        source = bytearray(DAMAGED.encode())

        class Mutates:
            def __index__(self):
                ranges.clear()
                source[:] = b"\xff" * len(source)
                return 1

        ranges = [[Mutates(), 2], [4, 4]]
        for tolerant, symbols in self.modes():
            source[:] = DAMAGED.encode()
            ranges[:] = [[Mutates(), 2], [4, 4]]
            got = rscan.scan_many([(bytes(DAMAGED.encode()), [(1, 1)]), (source, [(0, 0)]), ("fn f() {}", ranges)],
                                  jobs=2, tolerant=tolerant, symbols=symbols)
            self.assertEqual(comparable(got[2]), single("fn f() {}", [(1, 2), (4, 4)], tolerant, symbols))
            self.assertEqual(comparable(got[1]), single(DAMAGED, [(0, 0)], tolerant, symbols))

        class Path:
            def __fspath__(self):
                paths.clear()
                return os.path.join(SOURCE_DIR, "tests", "golden", "ok", "empty.rs")

        paths = [Path(), Path()]
        got = list(rscan.scan_files(paths, jobs=2, tolerant=True, symbols=True))
        self.assertEqual(len(got), 2)
        self.assertEqual(got[1][1].problems, [])


if __name__ == "__main__":
    unittest.main()
