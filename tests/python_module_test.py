#!/usr/bin/env python3
"""The Python module rscan (the C extension), from RSCAN_PYTHON_DIR: its
replies against the filter's (RSCAN_BINARY) on the golden files, the types
it takes and the errors it raises, ScanError's place and kind, and scans
from several threads at once."""
import concurrent.futures
import gc
import glob
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ["RSCAN_PYTHON_DIR"])
import rscan  # noqa: E402

SOURCE_DIR = os.environ["RSCAN_SOURCE_DIR"]
SOURCE = "use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct Hidden {\n    inner: Vec<u8>,\n}\n"
REPLY = {"definitions": ["main"], "imports": [("fmt", "std::fmt")], "paths": [(3, "fmt::foo")]}


def as_scan_gives(reply):
    """json.loads of a filter reply with each import and path a tuple, as
    scan() gives them."""
    r = json.loads(reply)
    return {"definitions": r["definitions"], "imports": [tuple(i) for i in r["imports"]],
            "paths": [tuple(p) for p in r["paths"]]}


def golden_inputs():
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "golden", "ok", "*.rs"))):
        with open(path, "rb") as f:
            source = f.read()
        excluded_path = path[:-3] + ".excluded"
        excluded = []
        if os.path.exists(excluded_path):
            with open(excluded_path) as f:
                excluded = [tuple(pair) for pair in json.load(f)]
        yield os.path.basename(path), source, excluded


class Module(unittest.TestCase):
    def test_interface(self):
        self.assertEqual(rscan.__version__, rscan.version())
        self.assertRegex(rscan.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(sorted(rscan.__all__), ["ScanError", "scan", "scan_files", "scan_json", "scan_many",
                                                  "scan_tolerant", "symbols", "version"])
        self.assertTrue(issubclass(rscan.ScanError, ValueError))
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(rscan.__file__), "rscan.pyi")))

    def test_replies_as_the_filter_gives_them(self):
        inputs = list(golden_inputs())
        self.assertTrue(inputs)
        lines = b"".join(json.dumps({"excluded": e, "source": s.decode("utf-8")}).encode() + b"\n"
                         for _, s, e in inputs)
        out = subprocess.run([os.environ["RSCAN_BINARY"]], input=lines, capture_output=True, check=True).stdout
        for (name, source, excluded), reply in zip(inputs, out.split(b"\n")):
            with self.subTest(name):
                self.assertEqual(rscan.scan_json(source, excluded), reply)
                self.assertEqual(rscan.scan(source, excluded), as_scan_gives(reply))
                self.assertEqual(rscan.scan(source.decode("utf-8"), excluded), as_scan_gives(reply))
                # The reply written as JSON is the filter's line.
                self.assertEqual(json.dumps(rscan.scan(source, excluded), separators=(",", ":"),
                                            ensure_ascii=False).encode(), reply)

    def test_sources_and_ranges_it_takes(self):
        for source in [SOURCE, SOURCE.encode(), bytearray(SOURCE.encode()), memoryview(SOURCE.encode())]:
            for excluded in [[(5, 7)], ((5, 7),), [[5, 7]], iter([(5, 7)]), ((7, 9), (5, 7), (6, 6))]:
                with self.subTest(source=type(source).__name__, excluded=excluded):
                    self.assertEqual(rscan.scan(source, excluded=excluded), REPLY)
        # No ranges, and a range whose first line is greater than its last.
        everything = rscan.scan(SOURCE)
        self.assertEqual(rscan.scan(SOURCE, None), everything)
        self.assertEqual(rscan.scan(SOURCE, [(7, 5)]), everything)
        self.assertEqual(rscan.scan(SOURCE, [(True, 2**64 - 1)])["definitions"], [])

    def test_strings_and_pairs(self):
        # Strings kept from one reply to the next come back equal to the
        # text, whatever shares their slot; names beyond ASCII and long ones
        # are made each time.
        long_name = "n" * 100
        source = "fn 名前() {}\nfn %s() { a::b(); Self::c(); }\n" % long_name
        names = ["f%d" % i for i in range(20000)]
        many = "".join("fn %s() {}\n" % n for n in names)
        for _ in range(2):
            self.assertEqual(rscan.scan(source)["definitions"], ["名前", long_name])
            self.assertEqual(rscan.scan(many)["definitions"], names)
        # The pairs are tuples the cycle collector leaves alone.
        reply = rscan.scan(source)
        self.assertEqual(reply["paths"], [(2, "a::b"), (2, "Self::c")])
        self.assertFalse(gc.is_tracked(reply["paths"][0]))

    def test_wrong_arguments(self):
        cases = [
            ((5,), {}, TypeError),
            ((None,), {}, TypeError),
            ((["fn a() {}"],), {}, TypeError),
            ((), {}, TypeError),
            ((SOURCE, (5, 7)), {}, TypeError),
            ((SOURCE, 5), {}, TypeError),
            ((SOURCE, "57"), {}, TypeError),
            ((SOURCE, [(5.5, 7)]), {}, TypeError),
            ((SOURCE, [("5", 7)]), {}, TypeError),
            ((SOURCE, [5, 7]), {}, TypeError),
            ((SOURCE, [(5, 7, 9)]), {}, ValueError),
            ((SOURCE, [(5,)]), {}, ValueError),
            ((SOURCE, [(-1, 7)]), {}, ValueError),
            ((SOURCE, [(5, 2**64)]), {}, ValueError),
            ((SOURCE,), {"excluded": [(1, 2)], "other": 1}, TypeError),
        ]
        for scan in (rscan.scan, rscan.scan_json):
            for args, kwargs, error in cases:
                with self.subTest(scan=scan.__name__, args=args, kwargs=kwargs):
                    with self.assertRaises(error) as raised:
                        scan(*args, **kwargs)
                    self.assertNotIsInstance(raised.exception, rscan.ScanError)

    def test_scan_errors(self):
        deep = "fn f() " + "{" * 2000000 + "}" * 2000000
        cases = [
            ("fn a() {}\nfn b( {}\n", "not_rust", 2, 5, "parsing the source: line 2, column 5: "),
            (deep, "too_deep", 1, None, "parsing the source: line 1, column "),
            (b"fn a() {}\n// \xc3\xa9\xff\n", "not_utf8", 2, 5, "the source is not UTF-8 at line 2, column 5"),
            ("fn a() { \"\ud800\" }", "not_utf8", 1, 11, "the source is not UTF-8 at line 1, column 11"),
        ]
        for source, kind, line, column, message in cases:
            with self.subTest(kind=kind):
                # (The deep source costs a deep parse: once is enough.)
                for scan in (rscan.scan,) if kind == "too_deep" else (rscan.scan, rscan.scan_json):
                    with self.assertRaises(rscan.ScanError) as raised:
                        scan(source)
                    error = raised.exception
                    self.assertEqual(error.kind, kind)
                    self.assertEqual(error.line, line)
                    self.assertTrue(str(error).startswith(message), str(error))
                    if column is None:
                        self.assertIn("column %d: nesting too deep" % error.column, str(error))
                    else:
                        self.assertEqual(error.column, column)

    def test_threads(self):
        inputs = [(s, e) for _, s, e in golden_inputs()]
        inputs.append(("fn a() {}\nfn b( {}\n", []))
        inputs.append(("".join("fn f%d() { a::b%d(); }\n" % (i, i) for i in range(5000)), [(10, 20)]))

        def answer(i):
            try:
                return rscan.scan(*inputs[i])
            except rscan.ScanError as e:
                return (str(e), e.line, e.column, e.kind)

        expected = [answer(i) for i in range(len(inputs))]
        order = list(range(len(inputs))) * 4
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            got = list(pool.map(answer, order))
        self.assertEqual(got, [expected[i] for i in order])


if __name__ == "__main__":
    unittest.main()
