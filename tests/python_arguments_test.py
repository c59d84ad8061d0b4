#!/usr/bin/env python3
"""The Python module's arguments when they fight back: __index__, __len__,
__iter__ and __fspath__ that change or clear the caller's objects while the
module reads them, sequences that change length, numbers out of range,
wrong types, str subclasses and strings that cannot be UTF-8. Each gives a
clear exception or the answer for what was read, never a crash (this test
also runs in the sanitizer build). From RSCAN_PYTHON_DIR."""
import os
import sys
import unittest

sys.path.insert(0, os.environ["RSCAN_PYTHON_DIR"])
import rscan  # noqa: E402

SOURCE = "fn a() {}\nfn b() {}\nfn c() {}\nfn d() {}\n"


def definitions(reply):
    return reply["definitions"]


class Index:
    """An integer whose __index__ first runs `action`."""

    def __init__(self, value, action):
        self.value = value
        self.action = action

    def __index__(self):
        self.action()
        return self.value


class LyingLength:
    """A sequence whose __len__ says more (or less) than __getitem__ gives,
    and may change what it holds."""

    def __init__(self, items, length, action=lambda: None):
        self.items = items
        self.length = length
        self.action = action

    def __len__(self):
        self.action()
        return self.length

    def __getitem__(self, i):
        return self.items[i]


class Growing:
    """An iterable that adds to its own list while it is iterated."""

    def __init__(self, items):
        self.items = list(items)

    def __iter__(self):
        for i, item in enumerate(self.items):
            if i < 50:
                self.items.append(item)
            yield item


class Text(str):
    """A str subclass whose methods lie about its text."""

    def __str__(self):
        return "fn lie() {}"

    def encode(self, *args, **kwargs):
        return b"fn lie() {}"

    def __len__(self):
        return 10**9


class Hostile(unittest.TestCase):
    def test_ranges_changed_while_read(self):
        # Each case: a function building `excluded` (given a way to refer to
        # it), and the definitions that remain. The module reads a snapshot
        # of the list and of each pair: what __index__ does to them later
        # changes nothing already taken.
        def cleared_list(ex):
            ex[:] = [[Index(1, lambda: ex.clear()), 1], [3, 3]]

        def deleted_pair(ex):
            ex[:] = [[Index(1, lambda: ex.__delitem__(0)), 1], [3, 3]]

        def pair_cleared(ex):
            pair = [Index(1, lambda: pair.clear()), 2]
            ex[:] = [pair]

        def pair_grown(ex):
            pair = [Index(2, lambda: pair.extend(range(1000))), 2]
            ex[:] = [pair, (4, 4)]

        def list_grown(ex):
            ex[:] = [(Index(1, lambda: ex.extend([(2, 4)] * 1000)), 1)]

        def list_replaced(ex):
            ex[:] = [(1, Index(1, lambda: ex.__setitem__(slice(None), [(1, 4)] * 100))), (3, 3)]

        cases = [
            (cleared_list, ["b", "d"]),
            (deleted_pair, ["b", "d"]),
            (pair_cleared, ["c", "d"]),
            (pair_grown, ["a", "c"]),
            (list_grown, ["b", "c", "d"]),
            (list_replaced, ["b", "d"]),
        ]
        for build, expected in cases:
            for call in (lambda ex: definitions(rscan.scan(SOURCE, ex)),
                         lambda ex: definitions(rscan.scan_many([(SOURCE, ex)], jobs=2)[0])):
                with self.subTest(build.__name__):
                    ex = []
                    build(ex)
                    self.assertEqual(call(ex), expected)

    def test_sequences_of_changing_length(self):
        cases = [
            # __len__ says 5, two items are there: the two are read.
            (LyingLength([(1, 1), (2, 2)], 5), ["c", "d"]),
            # __len__ says 0, the items are there: they are read.
            (LyingLength([(1, 1)], 0), ["b", "c", "d"]),
            (Growing([(1, 1)]), ["b", "c", "d"]),
            (iter([(1, 1), (4, 4)]), ["b", "c"]),
        ]
        for excluded, expected in cases:
            with self.subTest(type(excluded).__name__):
                self.assertEqual(definitions(rscan.scan(SOURCE, excluded)), expected)
        # __len__ clears the items before they are read: none are.
        items = [(1, 1)]
        clearing = LyingLength(items, 1, action=items.clear)
        self.assertEqual(definitions(rscan.scan(SOURCE, clearing)), ["a", "b", "c", "d"])

    def test_wrong_numbers_and_types(self):
        def raising():
            raise KeyError("from __index__")

        cases = [
            ([(2**64, 1)], ValueError),
            ([(1, 2**1000)], ValueError),
            ([(-1, 1)], ValueError),
            ([(1, -(2**100))], ValueError),
            ([(1.0, 2)], TypeError),
            ([(1, 2.5)], TypeError),
            ([(b"1", 2)], TypeError),
            ([("1", 2)], TypeError),
            ([(None, 2)], TypeError),
            ([b"12"], TypeError),
            ([{1, 2}], TypeError),
            ([(1, 2, 3)], ValueError),
            ([()], ValueError),
            (b"\x01\x02", TypeError),
            ("12", TypeError),
            (12, TypeError),
            ([(Index(1, raising), 2)], KeyError),
        ]
        for excluded, error in cases:
            for call in (lambda: rscan.scan(SOURCE, excluded), lambda: rscan.scan_json(SOURCE, excluded),
                         lambda: rscan.scan_many([SOURCE, (SOURCE, excluded)], jobs=2),
                         lambda: rscan.scan_files(["x.rs"], excluded={"x.rs": excluded})):
                with self.subTest(excluded=excluded):
                    with self.assertRaises(error):
                        call()
        # The largest line number there is, and a bool, are integers.
        self.assertEqual(definitions(rscan.scan(SOURCE, [(True, 2**64 - 1)])), [])

    def test_sources(self):
        mutable = bytearray(b"fn a() {}\n")

        def change_source():
            mutable[:] = b"fn zzzzzzzzzzzzzzzzz() {}\n" * 100

        cases = [
            (b"fn a() {}", None, ["a"]),
            (bytearray(b"fn a() {}"), None, ["a"]),
            (memoryview(b"xfn a() {}")[1:], None, ["a"]),
            (memoryview(bytearray(b"fn a() {}")).toreadonly(), None, ["a"]),
            # A bytearray changed (and grown) while the ranges are read:
            # the text as it was when the call began is scanned.
            (mutable, [(Index(5, change_source), 5)], ["a"]),
            (Text("fn real() {}"), None, ["real"]),
            ("fn é() {}", None, ["é"]),
        ]
        for source, excluded, expected in cases:
            with self.subTest(source=type(source).__name__):
                self.assertEqual(definitions(rscan.scan(source, excluded)), expected)
        self.assertEqual(definitions(rscan.scan_many([Text("fn real() {}")])[0]), ["real"])
        # Text that cannot be UTF-8 (lone surrogates) is a source that is not
        # UTF-8: ScanError, raised or in place.
        for text in ["fn a() { \"\ud800\" }", "\udfff", "\ud83d\ude00 \udc00"]:
            with self.subTest(text=ascii(text)):
                with self.assertRaises(rscan.ScanError) as raised:
                    rscan.scan(text)
                self.assertEqual(raised.exception.kind, "not_utf8")
                error = rscan.scan_many([text], jobs=1)[0]
                self.assertIsInstance(error, rscan.ScanError)
                self.assertEqual(error.kind, "not_utf8")
        wrong = [None, 5, 5.0, ["fn a() {}"], object()]
        for source in wrong:
            for call in (rscan.scan, lambda s: rscan.scan_many([s]), lambda s: rscan.scan_many([(s, [])])):
                with self.subTest(source=source):
                    with self.assertRaises(TypeError):
                        call(source)

    def test_batch_arguments(self):
        sources = ["fn a() {}"] * 3

        def clear_sources():
            sources.clear()

        # The sources are read into the module's own tuple before any
        # __index__ runs: clearing the list leaves the call's answer whole.
        sources.append(("fn b() {}\nfn c() {}\n", [(Index(1, clear_sources), 1)]))
        self.assertEqual([definitions(r) for r in rscan.scan_many(sources, jobs=2)], [["a"]] * 3 + [["c"]])

        class Path:
            def __init__(self, path, action):
                self.path = path
                self.action = action

            def __fspath__(self):
                self.action()
                return self.path

        paths = []
        paths.extend([Path("/nonexistent/a.rs", paths.clear), "/nonexistent/b.rs"])
        got = list(rscan.scan_files(paths, jobs=2))
        self.assertEqual(len(got), 2)
        self.assertTrue(all(isinstance(e, FileNotFoundError) for _, e in got))
        self.assertEqual(got[1][1].filename, "/nonexistent/b.rs")
        cases = [
            (lambda: rscan.scan_many("fn a() {}"), TypeError),
            (lambda: rscan.scan_many(b"fn a() {}"), TypeError),
            (lambda: rscan.scan_many(5), TypeError),
            (lambda: rscan.scan_many([("fn a() {}",)]), ValueError),
            (lambda: rscan.scan_many([("fn a() {}", [], 1)]), ValueError),
            (lambda: rscan.scan_many([], jobs=0), ValueError),
            (lambda: rscan.scan_many([], jobs=-(2**100)), ValueError),
            (lambda: rscan.scan_many([], jobs=1.5), TypeError),
            (lambda: rscan.scan_many([], jobs="2"), TypeError),
            (lambda: rscan.scan_many([], 2), TypeError),
            (lambda: rscan.scan_files("a.rs"), TypeError),
            (lambda: rscan.scan_files([5]), TypeError),
            (lambda: rscan.scan_files(["a\0b.rs"]), ValueError),
            (lambda: rscan.scan_files(["a.rs"], excluded=[(1, 2)]), TypeError),
            (lambda: rscan.scan_files(["a.rs"], jobs=0), ValueError),
        ]
        for call, error in cases:
            with self.subTest(error=error.__name__):
                with self.assertRaises(error):
                    call()
        # Far more jobs than sources, or than threads are ever started.
        self.assertEqual(rscan.scan_many(["fn a() {}"], jobs=2**100), [{"definitions": ["a"], "imports": [],
                                                                        "paths": []}])
        self.assertEqual(rscan.scan_many([]), [])
        self.assertEqual(list(rscan.scan_files([])), [])


if __name__ == "__main__":
    unittest.main()
