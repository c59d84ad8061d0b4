"""rscan.scan_tolerant: the Python form of the tolerant scan, run by ctest
with the module from the build tree (RSCAN_PYTHON_DIR)."""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.environ.get("RSCAN_PYTHON_DIR", "."))
import rscan  # noqa: E402


class ScanTolerant(unittest.TestCase):
    def test_valid_source_is_the_exact_reply(self):
        source = "use a::b;\nfn f() { g(); }\n"
        reply = rscan.scan_tolerant(source, [(2, 2)])
        self.assertEqual(reply.pop("problems"), [])
        self.assertEqual(reply, rscan.scan(source, [(2, 2)]))

    def test_damaged_source(self):
        for source in ("fn a() { p(); }\nfn b(=) {}\nfn c() { q(); }\n",
                       b"fn a() { p(); }\nfn b(=) {}\nfn c() { q(); }\n",
                       memoryview(b"fn a() { p(); }\nfn b(=) {}\nfn c() { q(); }\n")):
            reply = rscan.scan_tolerant(source)
            self.assertEqual(reply["definitions"], ["a", "c"])
            self.assertEqual(reply["paths"], [(1, "p"), (3, "q")])
            self.assertEqual(reply["problems"], [{"line": 2, "column": 6, "message": "expected a pattern, found `=`",
                                                  "first_line": 2, "last_line": 2}])
        with self.assertRaises(rscan.ScanError):
            rscan.scan("fn b(=) {}")

    def test_limits_raise(self):
        cases = [(b"fn a( {}\n\xff", "not_utf8"),
                 ("fn a(=) {}\nfn f() " + "{" * 2000000 + "}" * 2000000, "too_deep")]
        for source, kind in cases:
            with self.assertRaises(rscan.ScanError) as caught:
                rscan.scan_tolerant(source)
            self.assertEqual(caught.exception.kind, kind)

    def test_bad_arguments(self):
        for args, error in [((1,), TypeError), (("x", [(1,)]), ValueError), (("x", [(-1, 2)]), ValueError),
                            (("x", 5), TypeError), (("x", [("a", 1)]), TypeError)]:
            with self.assertRaises(error):
                rscan.scan_tolerant(*args)

    def test_ranges_that_change_while_read(self):
        # __index__ that empties the list of ranges being read: the ranges
        # were copied first, so the scan sees them as they were.
        class Clears:
            def __index__(self):
                excluded.clear()
                return 1

        source = "fn a() { p(); }\nfn b(=) {}\nfn c() { q(); }\n"
        excluded = [[Clears(), 1], [3, 3]]
        self.assertEqual(rscan.scan_tolerant(source, excluded), rscan.scan_tolerant(source, [(1, 1), (3, 3)]))

    def test_threads(self):
        source = "fn a() { p(); }\nfn b(=) {}\n" * 200
        expected = rscan.scan_tolerant(source)
        results = []
        threads = [threading.Thread(target=lambda: results.append(rscan.scan_tolerant(source))) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [expected] * 8)


if __name__ == "__main__":
    unittest.main()
