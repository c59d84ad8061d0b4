#!/usr/bin/env python3
"""rscan.symbols (python/symbols.c), from RSCAN_PYTHON_DIR: its records
against rscan.scan on the golden files, attribute access, the types it takes
and the errors it raises, arguments that change under it, and threads."""
import concurrent.futures
import glob
import os
import sys
import unittest

sys.path.insert(0, os.environ["RSCAN_PYTHON_DIR"])
import rscan  # noqa: E402

SOURCE_DIR = os.environ["RSCAN_SOURCE_DIR"]
DEFINITION_KINDS = {"const", "enum", "function", "static", "struct", "trait", "type_alias", "union"}
SOURCE = "pub mod a {\n    pub struct S { x: u8 }\n    impl S { fn new() -> S { S { x: 0 } } }\n}\npub use a::S;\n"


class Symbols(unittest.TestCase):
    def test_agrees_with_scan_on_the_golden_files(self):
        files = sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "golden", "ok", "*.rs")))
        self.assertTrue(files)
        for path in files:
            with open(path, "rb") as f:
                source = f.read()
            reply = rscan.scan(source)
            got = rscan.symbols(source)
            self.assertEqual([s.name for s in got.symbols if s.kind in DEFINITION_KINDS], reply["definitions"], path)
            self.assertEqual([(i.local_name, i.full_path) for i in got.imports], reply["imports"], path)
            self.assertEqual([(p.line, p.text) for p in got.paths], reply["paths"], path)

    def test_records(self):
        got = rscan.symbols(SOURCE)
        self.assertEqual([(s.kind, s.name, s.line, s.column, s.scope, s.parent) for s in got.symbols], [
            ("module", "a", 1, 9, "", None),
            ("struct", "S", 2, 16, "a", 0),
            ("field", "x", 2, 20, "a::S", 1),
            ("impl", "S", 3, 10, "a", 0),
            ("method", "new", 3, 17, "a::impl S", 3),
        ])
        module = got.symbols[0]
        self.assertTrue(module.is_pub)
        self.assertFalse(module.out_of_line)
        self.assertEqual((module.item_line, module.end_line), (1, 4))
        self.assertEqual(got.symbols[3].detail, "S")
        self.assertEqual(got.symbols[3].trait_path, "")
        imp = got.imports[0]
        self.assertEqual((imp.local_name, imp.full_path, imp.line, imp.column, imp.is_pub), ("S", "a::S", 5, 12, True))
        self.assertEqual(got.paths[0], rscan.symbols(SOURCE).paths[0])
        self.assertEqual(tuple(got.paths[0]), ("u8", 2, 23))
        # Records are named tuples: fields by name and by place.
        self.assertEqual(got.symbols[0][1], "a")
        self.assertEqual(type(got).__name__, "Symbols")

    def test_excluded_and_source_types(self):
        want = rscan.symbols(SOURCE, [(3, 3)])
        self.assertEqual([s.name for s in want.symbols], ["a", "S", "x"])
        data = SOURCE.encode()
        for source in (data, bytearray(data), memoryview(data)):
            self.assertEqual(rscan.symbols(source, excluded=[[3, 3]]), want)
        self.assertEqual(rscan.symbols(SOURCE, None), rscan.symbols(SOURCE))

    def test_errors(self):
        with self.assertRaises(rscan.ScanError) as e:
            rscan.symbols("fn f( {")
        self.assertEqual((e.exception.line, e.exception.column, e.exception.kind), (1, 7, "not_rust"))
        with self.assertRaises(rscan.ScanError) as e:
            rscan.symbols(b"fn \xff() {}")
        self.assertEqual(e.exception.kind, "not_utf8")
        with self.assertRaises(rscan.ScanError) as e:
            rscan.symbols("fn f() {}\ud800")
        self.assertEqual(e.exception.kind, "not_utf8")
        for bad, error in ((12, TypeError), ("x", TypeError), ([(1,)], ValueError), ([(1, -2)], ValueError),
                           ([("a", 2)], TypeError), (5, TypeError)):
            with self.assertRaises(error):
                rscan.symbols(SOURCE, bad)
        with self.assertRaises(TypeError):
            rscan.symbols(3)
        with self.assertRaises(TypeError):
            rscan.symbols()

    def test_arguments_that_change_while_read(self):
        # A line number whose __index__ resizes the source: the ranges are
        # read before the source is copied, so the scan sees one text.
        source = bytearray(SOURCE.encode())

        class Grows:
            def __index__(self):
                source.extend(b"\nfn late() {}\n")
                return 3

        got = rscan.symbols(source, [(Grows(), 3)])
        self.assertEqual(got.symbols[-1].name, "late")

    def test_threads(self):
        big = "".join("mod m%d { fn f() {} }\n" % i for i in range(3000))
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            counts = list(pool.map(lambda _: len(rscan.symbols(big).symbols), range(16)))
        self.assertEqual(counts, [6000] * 16)


if __name__ == "__main__":
    unittest.main()
