#!/usr/bin/env python3
"""scan_many and scan_files against scan on every golden file, in order,
with errors in place, from several Python threads at once; files that
cannot be read; iterators left half read; and out of memory in a child
process under an address-space limit. From RSCAN_PYTHON_DIR."""
import concurrent.futures
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["RSCAN_PYTHON_DIR"])
import rscan  # noqa: E402

SOURCE_DIR = os.environ["RSCAN_SOURCE_DIR"]
UNDER_SANITIZER = bool(os.environ.get("RSCAN_UNDER_SANITIZER"))


def golden_files():
    """(path, excluded) for every golden source, those that fail too."""
    files = []
    for kind in ("ok", "fail"):
        for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "golden", kind, "*.rs"))):
            excluded = []
            if os.path.exists(path[:-3] + ".excluded"):
                with open(path[:-3] + ".excluded") as f:
                    excluded = [tuple(pair) for pair in json.load(f)]
            files.append((path, excluded))
    return files


def expected(source, excluded, as_json):
    """What scan gives, or the error it raises as (type, str, kind)."""
    try:
        return (rscan.scan_json if as_json else rscan.scan)(source, excluded)
    except rscan.ScanError as e:
        return (type(e), str(e), e.line, e.column, e.kind)


def as_expected(value):
    if isinstance(value, rscan.ScanError):
        return (type(value), str(value), value.line, value.column, value.kind)
    return value


class Batch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = golden_files()
        cls.sources = []
        for path, excluded in cls.files:
            with open(path, "rb") as f:
                cls.sources.append((f.read(), excluded))
        # Errors of each kind in place among the files.
        cls.sources += [(b"fn a( {}", []), (b"fn a() {}\xff", []), ("fn f() " + "{" * 100000, []),
                        ("\ud800", [])]
        assert any(isinstance(expected(s, e, False), tuple) for s, e in cls.sources)

    def test_scan_many_equals_scan(self):
        for as_json in (False, True):
            want = [expected(s, e, as_json) for s, e in self.sources]
            items = [(s, e) if e else s for s, e in self.sources]
            for jobs in (1, 2, 8, None):
                with self.subTest(json=as_json, jobs=jobs):
                    got = rscan.scan_many(items, jobs=jobs, json=as_json)
                    self.assertEqual([as_expected(v) for v in got], want)
            # Many more sources than the threads' window.
            many = rscan.scan_many(items * 20, jobs=3, json=as_json)
            self.assertEqual([as_expected(v) for v in many], want * 20)

    def test_scan_files_equals_scan(self):
        excluded = {path: e for path, e in self.files if e}
        paths = [path for path, _ in self.files]
        for as_json in (False, True):
            want = [expected(s, e, as_json) for s, e in self.sources[:len(paths)]]
            for jobs in (1, 4):
                with self.subTest(json=as_json, jobs=jobs):
                    got = list(rscan.scan_files(paths * 10, jobs=jobs, excluded=excluded, json=as_json))
                    self.assertEqual([p for p, _ in got], paths * 10)
                    self.assertEqual([as_expected(v) for _, v in got], want * 10)

    def test_from_several_threads(self):
        items = [(s, e) for s, e in self.sources] * 3
        want = [as_expected(v) for v in rscan.scan_many(items, jobs=1)]
        paths = [path for path, _ in self.files] * 3
        excluded = {path: e for path, e in self.files if e}
        want_files = [as_expected(v) for _, v in rscan.scan_files(paths, jobs=1, excluded=excluded)]

        def many(i):
            return [as_expected(v) for v in rscan.scan_many(items, jobs=1 + i % 3)]

        def files(i):
            return [as_expected(v) for _, v in rscan.scan_files(paths, jobs=1 + i % 3, excluded=excluded)]

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            got = list(pool.map(many, range(8)))
            got_files = list(pool.map(files, range(8)))
        self.assertEqual(got, [want] * 8)
        self.assertEqual(got_files, [want_files] * 8)

    def test_files_that_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as work:
            fifo = os.path.join(work, "fifo.rs")
            os.mkfifo(fifo)
            good = os.path.join(work, "good.rs")
            with open(good, "w") as f:
                f.write("fn good() {}\n")
            link = os.path.join(work, "loop.rs")
            os.symlink(link, link)
            paths = [os.path.join(work, "missing.rs"), work, fifo, "/dev/null", link, good.encode(),
                     __import__("pathlib").Path(good)]
            got = list(rscan.scan_files(paths, jobs=2))
            self.assertEqual([p for p, _ in got], paths)
            errors = [type(v) for _, v in got[:5]]
            self.assertEqual(errors, [FileNotFoundError, IsADirectoryError, OSError, OSError, OSError])
            self.assertEqual(got[0][1].filename, paths[0])
            self.assertEqual(got[2][1].strerror, "Not a regular file")
            self.assertEqual(got[5][1]["definitions"], ["good"])
            self.assertEqual(got[6][1]["definitions"], ["good"])
            # A file of 4 GiB (sparse here) is refused as too large without
            # being read.
            huge = os.path.join(work, "huge.rs")
            with open(huge, "wb") as f:
                f.truncate(1 << 32)
            for jobs in (1, 2):
                (_, error), (_, reply) = rscan.scan_files([huge, good], jobs=jobs)
                self.assertIsInstance(error, rscan.ScanError)
                self.assertEqual(error.kind, "too_large")
                self.assertEqual(reply["definitions"], ["good"])

    def test_iterators_left_unread(self):
        paths = [path for path, _ in self.files] * 50
        # Dropped at once, after one item, after all; and read by two threads
        # in turn.
        for taken in (0, 1, len(paths)):
            iterator = rscan.scan_files(paths, jobs=4)
            for _ in range(taken):
                next(iterator)
            del iterator
        iterator = rscan.scan_files(paths, jobs=2)
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            def take(_):
                out = []
                while True:
                    try:
                        out.append(next(iterator))
                    except StopIteration:
                        return out
                    except RuntimeError:
                        continue
            halves = list(pool.map(take, range(2)))
        self.assertEqual(sorted(p for half in halves for p, _ in half), sorted(paths))
        self.assertEqual(list(iterator), [])
        # In a child made by fork the workers are not there: next() says so
        # (rather than waiting for ever) and dropping it frees what it holds.
        iterator = rscan.scan_files(paths, jobs=2)
        next(iterator)
        pid = os.fork()
        if pid == 0:
            try:
                next(iterator)
                status = 1
            except RuntimeError:
                status = 0
            del iterator
            os._exit(status)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(status, 0)
        self.assertEqual(len(list(iterator)), len(paths) - 1)

    def test_interrupted(self):
        # Ctrl-C while scan_many builds: KeyboardInterrupt comes out of the
        # call, its workers are stopped and everything they made is freed,
        # and the next batch works.
        import _thread
        import threading
        items = [s for s, _ in self.sources] * 2000
        timer = threading.Timer(0.05, _thread.interrupt_main)
        finished = []
        timer.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                rscan.scan_many(items, jobs=2)
                # 86,000 sources take far longer than the timer: the
                # interrupt must have come out of the call, not here.
                finished.append(True)
                threading.Event().wait(10)
        finally:
            timer.cancel()
        self.assertEqual(finished, [])
        self.assertEqual([as_expected(v) for v in rscan.scan_many(items[:len(self.sources)], jobs=2)],
                         [expected(s, e, False) for s, e in [(s, []) for s, _ in self.sources]])

    @unittest.skipIf(UNDER_SANITIZER, "the sanitizer reserves more address space than the limit allows")
    def test_out_of_memory(self):
        # In a child with 1 GB of address space, a scan whose working memory
        # cannot be had raises MemoryError (or, in scan_many, gives one in
        # place), and the next scan on the same thread works.
        # A file too large to be read into memory gives MemoryError in its
        # place, from the calling thread (jobs=1) or a worker.
        child = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
import rscan
big = " " * 300_000_000
with open(sys.argv[2], "wb") as f:
    f.truncate(700_000_000)
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
try:
    rscan.scan(big)
    print("no error")
except MemoryError:
    print("MemoryError")
print(rscan.scan("fn after() {}")["definitions"])
print([type(r).__name__ for r in rscan.scan_many([big, "fn after() {}"], jobs=1)])
print([type(r).__name__ for r in rscan.scan_many([big, "fn after() {}", big], jobs=2)])
for jobs in (1, 2):
    print([type(r).__name__ for _, r in rscan.scan_files([sys.argv[2], sys.argv[3]], jobs=jobs)])
"""
        with tempfile.TemporaryDirectory() as work:
            large = os.path.join(work, "large.rs")
            small = os.path.join(work, "small.rs")
            with open(small, "w") as f:
                f.write("fn small() {}\n")
            run = subprocess.run([sys.executable, "-c", child, os.environ["RSCAN_PYTHON_DIR"], large, small],
                                 capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split("\n")[:6], [
            "MemoryError", "['after']", "['MemoryError', 'dict']", "['MemoryError', 'dict', 'MemoryError']",
            "['MemoryError', 'dict']", "['MemoryError', 'dict']"])


if __name__ == "__main__":
    unittest.main()
