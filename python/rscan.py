"""rscan from Python: the scan of Rust source files through librscan.

    import rscan
    reply = rscan.scan(open("lib.rs", encoding="utf-8").read(), excluded=[(5, 7)])
    reply["definitions"]   # ["main", ...]
    reply["imports"]       # [["fmt", "std::fmt"], ...]
    reply["paths"]         # [[3, "fmt::foo"], ...]

scan() returns exactly what json.loads gives for the rscan filter's reply to
the same request, and raises ScanError with the filter's diagnostic (without
"rscan: ") when the source is not accepted.

The module needs no compiler: it loads the shared library with ctypes, from
the file named by the environment variable RSCAN_LIBRARY when it is set, and
otherwise as librscan.so.1 through the dynamic linker's usual search (the
library's directory in LD_LIBRARY_PATH, or a system directory such as
/usr/lib). It may be used from several threads at once.
"""
import ctypes
import ctypes.util
import json
import os

__all__ = ["ScanError", "scan", "version"]

# The major version of the C interface this module is written for.
_SONAME = "librscan.so.1"


class ScanError(ValueError):
    """The source was not accepted; the message is the filter's diagnostic
    without "rscan: ", e.g. "parsing the source: line 1, column 11: ..."."""


class _Result(ctypes.Structure):
    pass


def _load():
    path = os.environ.get("RSCAN_LIBRARY")
    if path:
        return ctypes.CDLL(path)
    try:
        return ctypes.CDLL(_SONAME)
    except OSError:
        found = ctypes.util.find_library("rscan")
        if found is None:
            raise
        return ctypes.CDLL(found)


_lib = _load()
_result_p = ctypes.POINTER(_Result)
_size_p = ctypes.POINTER(ctypes.c_size_t)

_lib.rscan_version.restype = ctypes.c_char_p
_lib.rscan_version.argtypes = []
_lib.rscan_scan.restype = _result_p
_lib.rscan_scan.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint64), ctypes.c_size_t]
_lib.rscan_result_free.restype = None
_lib.rscan_result_free.argtypes = [_result_p]
_lib.rscan_result_ok.restype = ctypes.c_int
_lib.rscan_result_ok.argtypes = [_result_p]
_lib.rscan_result_error.restype = ctypes.c_char_p
_lib.rscan_result_error.argtypes = [_result_p]
# A plain pointer, not c_char_p: the reply is read with its length.
_lib.rscan_result_reply_json.restype = ctypes.c_void_p
_lib.rscan_result_reply_json.argtypes = [_result_p, _size_p]


def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _lib.rscan_version().decode()


def scan_json(source, excluded=()):
    """The filter's reply to (source, excluded) as bytes, without the line
    feed. `source` is str or UTF-8 bytes; `excluded` holds (first, last)
    line pairs, both inclusive. Raises ScanError when the source is not
    accepted."""
    if isinstance(source, str):
        # Lone surrogates become bytes that are not UTF-8, which the library
        # rejects as the filter does.
        source = source.encode("utf-8", "surrogatepass")
    else:
        source = bytes(source)
    pairs = [int(n) for pair in excluded for n in _pair(pair)]
    ranges = (ctypes.c_uint64 * len(pairs))(*pairs)
    result = _lib.rscan_scan(source, len(source), ranges, len(pairs) // 2)
    if not result:
        raise MemoryError("rscan: out of memory")
    try:
        if not _lib.rscan_result_ok(result):
            raise ScanError(_lib.rscan_result_error(result).decode())
        length = ctypes.c_size_t()
        data = _lib.rscan_result_reply_json(result, ctypes.byref(length))
        return ctypes.string_at(data, length.value)
    finally:
        _lib.rscan_result_free(result)


def scan(source, excluded=()):
    """Scans one Rust source file and returns
    {"definitions": [name, ...], "imports": [[local, path], ...],
     "paths": [[line, text], ...]}, equal to json.loads of the filter's
    reply. See scan_json for the arguments."""
    return json.loads(scan_json(source, excluded))


def _pair(pair):
    first, last = pair
    for n in (first, last):
        if not 0 <= n < 1 << 64:
            raise ValueError("excluded line numbers must be unsigned 64-bit integers: %r" % (pair,))
    return first, last
