"""rscan: the scan of Rust source files, through librscan (a C extension)."""
import os
from typing import (Iterable, Iterator, List, Literal, Mapping, Optional, Sequence, SupportsIndex, Tuple,
                    TypedDict, TypeVar, Union, overload)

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
    """The source was not accepted; str(error) says why, as the filter's
    diagnostic does (without "rscan: ")."""

    # Where the source stops being accepted: line from 1, column in
    # characters from 1; 0 when there is no place (a source too large).
    line: int
    column: int
    kind: Literal["not_rust", "too_deep", "not_utf8", "too_large"]

@overload
def scan(source: Source, excluded: Iterable[Range] = ..., *, tolerant: Literal[False] = ...) -> Reply:
    """Scans one Rust source file: the filter's reply, each import and path a
    tuple (json.dumps with separators=(",", ":") gives the filter's line).
    Raises ScanError when the source is not accepted, TypeError or
    ValueError for arguments of the wrong type or value, MemoryError when
    memory runs out. The interpreter lock is released while a source of
    4 KiB or more is scanned; Ctrl-C is seen when the scan ends.

    With tolerant=True, the tolerant scan: scan_tolerant()'s reply, with its
    "problems" list."""
@overload
def scan(source: Source, excluded: Iterable[Range] = ..., *, tolerant: Literal[True]) -> TolerantReply: ...
@overload
def scan(source: Source, excluded: Iterable[Range] = ..., *, tolerant: bool) -> Union[Reply, TolerantReply]: ...

def scan_json(source: Source, excluded: Iterable[Range] = ...) -> bytes:
    """The filter's reply to (source, excluded), byte for byte, without its
    line feed."""

def version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""

class Symbol(Tuple[str, str, int, int, int, int, str, Optional[int], str, str, bool, bool]):
    """One named thing of a source (a named tuple)."""

    # "const", "enum", "function", "static", "struct", "trait",
    # "type_alias", "union", "module", "extern_crate", "macro", "impl",
    # "trait_alias", "method", "assoc_const", "assoc_type", "field",
    # "variant", "foreign_function", "foreign_static" or "foreign_type".
    kind: str
    # As the lists spell names; an impl is named after the last identifier
    # of its self type (or of its trait when the self type has none).
    name: str
    # The name's first character: line from 1, column in characters from 1.
    line: int
    column: int
    # Where the item begins (after its attributes) and its last line.
    item_line: int
    end_line: int
    # The enclosing names joined by "::" ("outer::impl Display for S"); "" at the top.
    scope: str
    # The index of the enclosing symbol in the list, or None.
    parent: Optional[int]
    # impl: the self type; extern crate: the alias; module: its #[path] value.
    detail: str
    # impl: the trait, for a trait impl.
    trait_path: str
    is_pub: bool
    # A module declared `mod name;`.
    out_of_line: bool

class Import(Tuple[str, str, int, int, bool]):
    """One import pair with the place of its local name (a named tuple)."""

    local_name: str
    full_path: str
    line: int
    column: int
    # Whether the use declaration is pub (a re-export).
    is_pub: bool

class Path(Tuple[str, int, int]):
    """One path with the place of its first token (a named tuple)."""

    text: str
    line: int
    column: int

class Symbols(Tuple[List[Symbol], List[Import], List[Path]]):
    """The symbols, imports and paths of one source (a named tuple)."""

    symbols: List[Symbol]
    imports: List[Import]
    paths: List[Path]
    # An attribute only, not part of the tuple (which unpacks into the three
    # lists above): a tolerant scan's problems, as scan(tolerant=True) gives
    # them; [] for an exact scan and for a source with no damage.
    problems: List[Problem]

def symbols(source: Source, excluded: Optional[Iterable[Range]] = ..., *, tolerant: bool = ...) -> Symbols:
    """Every named thing of one Rust source file with its kind, place, scope
    and parent; the imports and paths of scan() in the same order, with
    columns. Raises ScanError as scan() does.

    With tolerant=True, a source that is not Rust still gives the records of
    everything outside the lines left out for its damage (see
    docs/tolerant-scans.md), with `problems`; ScanError only for the limits
    (not UTF-8, too large, nested too deeply)."""

# An item of scan_many: a source, or a source with its excluded ranges.
Item = Union[Source, Tuple[Source, Iterable[Range]]]
PathT = TypeVar("PathT", str, bytes, os.PathLike)

# scan_many(sources, *, jobs=None, json=False, tolerant=False, symbols=False):
# scans many sources on `jobs` threads (default: the CPUs this process may
# use) and returns, in the same order, each source's reply as scan()
# (json=True: scan_json()) gives it, or in its place, not raised, the
# ScanError (MemoryError) for it. tolerant=True gives scan(source,
# tolerant=True)'s replies, symbols=True symbols(source)'s records, and both
# symbols(source, tolerant=True)'s; json=True takes neither (ValueError).
# Every item is read before any scan starts; the calling thread builds the
# replies as the threads finish them. With jobs=1 the calling thread scans,
# as a loop of scan() would.
@overload
def scan_many(sources: Iterable[Item], *, jobs: Optional[int] = ..., json: Literal[False] = ...,
              tolerant: Literal[False] = ..., symbols: Literal[False] = ...) -> List[Union[Reply, ScanError, MemoryError]]: ...
@overload
def scan_many(sources: Iterable[Item], *, jobs: Optional[int] = ...,
              json: Literal[True]) -> List[Union[bytes, ScanError, MemoryError]]: ...
@overload
def scan_many(sources: Iterable[Item], *, jobs: Optional[int] = ..., json: Literal[False] = ...,
              tolerant: Literal[True], symbols: Literal[False] = ...) -> List[Union[TolerantReply, ScanError, MemoryError]]: ...
@overload
def scan_many(sources: Iterable[Item], *, jobs: Optional[int] = ..., json: Literal[False] = ...,
              tolerant: bool = ..., symbols: Literal[True]) -> List[Union[Symbols, ScanError, MemoryError]]: ...

# scan_files(paths, *, jobs=None, excluded=None, json=False, tolerant=False,
# symbols=False): reads and scans the regular files at `paths` on `jobs`
# threads and yields (path, reply) in the order given, the path as given; in
# the reply's place, not raised, the ScanError for a file not accepted or the
# OSError (FileNotFoundError, IsADirectoryError...; MemoryError) for one that
# could not be read. `excluded` maps a path, as given, to its ranges.
# tolerant and symbols choose the replies as for scan_many. Every path is
# read before any file is.
@overload
def scan_files(paths: Iterable[PathT], *, jobs: Optional[int] = ...,
               excluded: Optional[Mapping[PathT, Iterable[Range]]] = ..., json: Literal[False] = ...,
               tolerant: Literal[False] = ..., symbols: Literal[False] = ...
               ) -> Iterator[Tuple[PathT, Union[Reply, ScanError, OSError]]]: ...
@overload
def scan_files(paths: Iterable[PathT], *, jobs: Optional[int] = ...,
               excluded: Optional[Mapping[PathT, Iterable[Range]]] = ...,
               json: Literal[True]) -> Iterator[Tuple[PathT, Union[bytes, ScanError, OSError]]]: ...
@overload
def scan_files(paths: Iterable[PathT], *, jobs: Optional[int] = ...,
               excluded: Optional[Mapping[PathT, Iterable[Range]]] = ..., json: Literal[False] = ...,
               tolerant: Literal[True], symbols: Literal[False] = ...
               ) -> Iterator[Tuple[PathT, Union[TolerantReply, ScanError, OSError]]]: ...
@overload
def scan_files(paths: Iterable[PathT], *, jobs: Optional[int] = ...,
               excluded: Optional[Mapping[PathT, Iterable[Range]]] = ..., json: Literal[False] = ...,
               tolerant: bool = ..., symbols: Literal[True]) -> Iterator[Tuple[PathT, Union[Symbols, ScanError, OSError]]]: ...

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
    UTF-8, too large, nested too deeply). The same as scan(source, excluded,
    tolerant=True)."""
