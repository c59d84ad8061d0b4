"""rscan: the scan of Rust source files, through librscan (a C extension)."""
from typing import Iterable, List, Literal, Sequence, SupportsIndex, Tuple, TypedDict, Union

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
