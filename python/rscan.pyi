"""rscan: the scan of Rust source files, through librscan (a C extension)."""
from typing import Iterable, List, Literal, Optional, Sequence, SupportsIndex, Tuple, TypedDict, Union

__version__: str
__all__: List[str]

class Reply(TypedDict):
    # The names the file's items define, in walk order.
    definitions: List[str]
    # One (local name, full path) pair for each name a `use` brings into scope.
    imports: List[Tuple[str, str]]
    # One (line, text) pair for each path the file mentions.
    paths: List[Tuple[int, str]]

Source = Union[str, bytes, bytearray, memoryview]
Range = Union[Tuple[SupportsIndex, SupportsIndex], Sequence[SupportsIndex]]

class ScanError(ValueError):
    """The source was not accepted; str(error) is the filter's diagnostic
    without "rscan: "."""

    # Where the source stops being accepted: line from 1, column in
    # characters from 1; 0 when there is no place (a source too large).
    line: int
    column: int
    kind: Literal["not_rust", "too_deep", "not_utf8", "too_large"]

def scan(source: Source, excluded: Iterable[Range] = ...) -> Reply:
    """Scans one Rust source file: the filter's reply, each import and path a
    tuple (json.dumps with separators=(",", ":") gives the filter's line).
    Raises ScanError when the source is not accepted, TypeError or
    ValueError for arguments of the wrong type or value."""

def scan_json(source: Source, excluded: Iterable[Range] = ...) -> bytes:
    """The filter's reply to (source, excluded), byte for byte, without its
    line feed."""

def version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""

class Problem(TypedDict):
    # Where the error is: line from 1, column in characters from 1.
    line: int
    column: int
    message: str
    # The lines left out for it, both inclusive.
    first_line: int
    last_line: int

class TolerantReply(Reply):
    problems: List[Problem]

def scan_tolerant(source: Source, excluded: Optional[Iterable[Range]] = ...) -> TolerantReply:
    """Scans a source that may be in the middle of an edit: on a source scan()
    accepts, its reply with no problem; otherwise the lists of everything
    outside the problems' lines. Raises ScanError only for the limits (not
    UTF-8, too large, nested too deeply)."""
