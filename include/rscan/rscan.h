/*
 * rscan: the scan of Rust source files as a C library.
 *
 * rscan_scan parses one whole Rust source file and walks it once, as the
 * rscan filter does for one request, and returns a result handle holding
 *   - definitions: the names the file's items define (constants, enums,
 *     functions, statics, structs, traits, type aliases, unions);
 *   - imports: one (local name, full path) pair for each name a `use`
 *     declaration brings into scope;
 *   - paths: every path the file mentions outside `use` declarations and
 *     macro bodies, each with the line it begins on;
 * each list in the order of the filter's reply, or the reason the source was
 * not accepted.
 *
 * Strings: every string given to or returned by the library comes with its
 * length in bytes. Returned strings are UTF-8, also end with a NUL byte, and
 * are owned by the result that returned them: they stay valid until
 * rscan_result_free is called on it.
 *
 * Errors are values: a source that is not accepted, an argument that cannot
 * be right and memory running out each give a result for which
 * rscan_result_ok is 0 and rscan_result_error_message and
 * rscan_result_error_kind say why. Nothing in the library ends the process
 * or writes to any stream, and a thread whose scan ran out of memory can
 * scan again at once. Every function taking a result takes NULL too (what
 * rscan_scan returns when memory runs out before even the result can be
 * had) and then answers as for a result with nothing in it.
 *
 * Cost: a result is one block of memory holding the reply text, made as the
 * filter makes its reply, and room for the lists' strings, which are
 * written there the first time any list is read (by whichever thread reads
 * first). Reading a list never allocates. For C++, include/rscan/rscan.hpp
 * wraps this interface.
 *
 * Thread safety: every function may be called from any number of threads at
 * once. Each rscan_scan call is independent of every other; a result may be
 * read from several threads at once, and freed once nobody reads it. Each
 * thread that scans keeps its working memory for its next scan (trimmed
 * after a large source), released when the thread ends.
 */
#ifndef RSCAN_RSCAN_H
#define RSCAN_RSCAN_H

#include <stddef.h>
#include <stdint.h>

#include "rscan/version.h"

#if defined(__GNUC__) || defined(__clang__)
#define RSCAN_API __attribute__((visibility("default")))
#else
#define RSCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as "MAJOR.MINOR.PATCH", which may differ from
 * RSCAN_VERSION_STRING of the header a program was compiled with. Programs
 * built against one major version run with any library of that major
 * version at least as new as the minor version that added the functions
 * they call: everything here is in 1.0 but rscan_range, rscan_scan_ranges,
 * rscan_result_error_message, rscan_result_error_kind,
 * rscan_result_error_line and rscan_result_error_column, which are new in
 * 1.1, and the functions of the "Symbols" part at the end, new in 1.2. */
RSCAN_API const char* rscan_version(void);

/* The outcome of one scan. Opaque; made by rscan_scan and released by
 * rscan_result_free. */
typedef struct rscan_result rscan_result;

/* One range of lines, `first` to `last`, both inclusive, counted from 1. A
 * range whose first line is greater than its last matches nothing. */
typedef struct rscan_range {
  uint64_t first;
  uint64_t last;
} rscan_range;

/* Scans one Rust source file: `length` bytes at `source` (which may be NULL
 * when `length` is 0), the complete text of the file, which need not end with
 * a NUL byte and may contain NUL bytes. A leading byte-order mark and a
 * leading interpreter line (`#!...`) are handled as the filter handles them,
 * and lines are numbered from 1, counting line feeds only.
 *
 * `excluded` holds `excluded_count` line ranges to leave out. An item lying
 * wholly inside a range yields nothing, and a path beginning inside one is
 * left out, as in the filter. `excluded` may be NULL when `excluded_count`
 * is 0.
 *
 * Arguments are checked before anything is read through them: a NULL
 * `source` with a nonzero `length`, a NULL `excluded` with a nonzero
 * `excluded_count`, and a length or count of ranges reaching past the end
 * of the address space give a result of kind RSCAN_ERROR_INVALID_ARGUMENT
 * whose message names the argument.
 *
 * The source must be valid UTF-8, as the filter requires of its input, and
 * shorter than 4 GiB, which is checked first: a longer source is refused as
 * too large without being read.
 *
 * Returns a new result, which the caller frees with rscan_result_free. The
 * result records either the three lists or why there are none (see
 * rscan_result_ok): the source was not accepted, an argument was refused,
 * or memory ran out during the scan (RSCAN_ERROR_OUT_OF_MEMORY). Returns
 * NULL only when memory runs out before the result itself can be had. */
RSCAN_API rscan_result* rscan_scan_ranges(const char* source, size_t length, const rscan_range* excluded,
                                          size_t excluded_count);

/* As rscan_scan_ranges, with the ranges given as 2 * excluded_count
 * integers, the first and the last line of each range one after the other
 * (`{5, 7, 10, 12}` is two ranges): `excluded_count` counts ranges, not
 * integers. Kept for programs written against version 1.0; new code should
 * use rscan_scan_ranges, whose type keeps the two counts apart. */
RSCAN_API rscan_result* rscan_scan(const char* source, size_t length, const uint64_t* excluded, size_t excluded_count);

/* Releases `result` and every string it returned. NULL is allowed and does
 * nothing. */
RSCAN_API void rscan_result_free(rscan_result* result);

/* 1 when the source was accepted and the lists are filled, 0 when it was
 * not (and for a NULL result). */
RSCAN_API int rscan_result_ok(const rscan_result* result);

/* Why there are no lists. When the source was not accepted, the diagnostic
 * the filter writes for the same request, without its "rscan: " prefix and
 * its line feed: the failing step and the reason, such as
 *   "parsing the source: line 3, column 9: expected `;`, found `}`"
 * (a parse or lexical error, with the line and column, counted in
 * characters from 1, where the source stops being Rust; "nesting too deep"
 * for nesting beyond what the parser takes; "source text too large (4 GiB or
 * more)"); for a source that is not valid UTF-8, the place of its first
 * byte that does not begin a well-formed character,
 *   "the source is not UTF-8 at line 2, column 7"
 * (the filter, which reads the source from a request line, reports
 * "reading standard input: stream did not contain valid UTF-8"); for a
 * refused argument, "invalid argument: " and what is wrong with which
 * argument, such as
 *   "invalid argument: excluded is NULL but excluded_count is 3";
 * when memory ran out, "out of memory", followed by ": failed to allocate N
 * bytes" when the size of the request that failed is known.
 * The message holds no line feed or carriage return. Sets `*length` (when
 * `length` is not NULL) to its length in bytes. NULL, with `*length` set to
 * 0, when the source was accepted or `result` is NULL. */
RSCAN_API const char* rscan_result_error_message(const rscan_result* result, size_t* length);

/* The same message as rscan_result_error_message, without its length. */
RSCAN_API const char* rscan_result_error(const rscan_result* result);

/* Why a source was not accepted: the value of rscan_result_error_kind.
 * Later versions may add kinds: a caller must take a kind it does not know
 * for a failure (rscan_result_ok is 0 for every kind but RSCAN_ERROR_NONE). */
enum {
  /* The source was accepted (or the result is NULL). */
  RSCAN_ERROR_NONE = 0,
  /* A lexical or parse error: the source is not Rust. */
  RSCAN_ERROR_NOT_RUST = 1,
  /* Nesting deeper than the parser takes. */
  RSCAN_ERROR_TOO_DEEP = 2,
  /* The source is not valid UTF-8. */
  RSCAN_ERROR_NOT_UTF8 = 3,
  /* The source is 4 GiB or more. */
  RSCAN_ERROR_TOO_LARGE = 4,
  /* Memory ran out during the scan. The source was not judged;
   * the same call may succeed when memory can be had. */
  RSCAN_ERROR_OUT_OF_MEMORY = 5,
  /* An argument is not what the call takes: a NULL pointer
   * with a nonzero length or count, or a count of ranges whose size in
   * bytes does not fit in memory. The message names the argument. */
  RSCAN_ERROR_INVALID_ARGUMENT = 6
};

/* One of the RSCAN_ERROR_* values above. */
RSCAN_API int rscan_result_error_kind(const rscan_result* result);

/* Where the source stops being accepted, as the message says it: the line
 * (from 1, counting line feeds) and the column (in characters from 1). For
 * a source that is not UTF-8, the place of the first byte that does not
 * begin a well-formed character. 0 for both when the source was accepted,
 * when it is too large, for a refused argument, when memory ran out, and
 * for a NULL result. */
RSCAN_API uint64_t rscan_result_error_line(const rscan_result* result);
RSCAN_API uint64_t rscan_result_error_column(const rscan_result* result);

/* The filter's reply to the same request, byte for byte, without the line
 * feed that ends it:
 *   {"definitions":[...],"imports":[[local,path],...],"paths":[[line,"text"],...]}
 * Sets `*length` (when `length` is not NULL) to its length in bytes. When
 * the source was not accepted (or `result` is NULL), returns NULL and sets
 * `*length` to 0. */
RSCAN_API const char* rscan_result_reply_json(const rscan_result* result, size_t* length);

/* The lists. Each count is 0 when the source was not accepted and for a
 * NULL result. Each accessor
 * takes an index below its list's count and sets `*length` (when `length` is
 * not NULL) to the length of the returned string in bytes; for an index out
 * of range (or a NULL result) it returns NULL (and 0 for a line) and sets
 * `*length` to 0.
 * Names and paths are written as in the source: a raw identifier keeps its
 * "r#"; a path's segments are joined by "::", without a leading "::" and
 * without generic arguments. */

/* definitions: the name each defining item gives, in walk order. */
RSCAN_API size_t rscan_result_definition_count(const rscan_result* result);
RSCAN_API const char* rscan_result_definition(const rscan_result* result, size_t index, size_t* length);

/* imports: for each name a `use` declaration brings into scope, the local
 * name (the last segment, or the name after `as`) and the full path; a glob
 * `use a::b::*;` gives the local name "*" and the path "a::b". */
RSCAN_API size_t rscan_result_import_count(const rscan_result* result);
RSCAN_API const char* rscan_result_import_local_name(const rscan_result* result, size_t index, size_t* length);
RSCAN_API const char* rscan_result_import_full_path(const rscan_result* result, size_t index, size_t* length);

/* paths: each path the file mentions, with the line (from 1) it begins on. */
RSCAN_API size_t rscan_result_path_count(const rscan_result* result);
RSCAN_API uint64_t rscan_result_path_line(const rscan_result* result, size_t index);
RSCAN_API const char* rscan_result_path_text(const rscan_result* result, size_t index, size_t* length);

/* ------------------------------------------------------------------------
 * Symbols (new in 1.2): every named thing of a source with its kind and the
 * place of its name, for indexers, editors and build tools; and the
 * imports and paths of the lists with their columns, so that one call
 * gives everything with positions.
 *
 * rscan_scan_symbols parses the source as rscan_scan_ranges does (the same
 * checks, the same errors, the same excluded ranges: an item wholly inside
 * a range yields nothing, nor does anything inside it; a member, field or
 * variant wholly inside one yields no symbol; a path beginning inside one is
 * left out) and returns a handle owning three arrays of records. Lines count
 * from 1 (line feeds only), columns in characters from 1, as the error
 * positions. Strings are rscan_string pairs owned by the handle: UTF-8,
 * ending with a NUL byte, valid until rscan_symbols_free.
 *
 * Symbols come in the order of the lists' walk: source order, but that a
 * function's `where` clause is walked with its generic parameters; the
 * fields and variants of a type come right after it. The symbols of the
 * eight kinds RSCAN_SYMBOL_CONST..RSCAN_SYMBOL_UNION are, in order, exactly
 * the definitions list. The imports and the paths are exactly the lists',
 * in their order, with a column and (for imports) the `pub` of their use
 * declaration.
 *
 * The record structures below keep their size and layout for the whole 1.x
 * series; what a later version adds comes through new functions. */

/* A string owned by a result: `length` bytes at `data`, then a NUL byte.
 * An empty string has length 0 and data pointing at a NUL byte. */
typedef struct rscan_string {
  const char* data;
  size_t length;
} rscan_string;

/* The kinds of symbol: the value of rscan_symbol.kind. */
enum {
  /* The eight kinds of the definitions list. */
  RSCAN_SYMBOL_CONST = 1,
  RSCAN_SYMBOL_ENUM = 2,
  RSCAN_SYMBOL_FUNCTION = 3,
  RSCAN_SYMBOL_STATIC = 4,
  RSCAN_SYMBOL_STRUCT = 5,
  RSCAN_SYMBOL_TRAIT = 6,
  RSCAN_SYMBOL_TYPE_ALIAS = 7,
  RSCAN_SYMBOL_UNION = 8,
  /* `mod name { ... }` or `mod name;` (flag RSCAN_SYMBOL_OUT_OF_LINE);
   * detail: the value of its `#[path = "..."]` attribute, if any. */
  RSCAN_SYMBOL_MODULE = 9,
  /* `extern crate name as alias;`: name is the crate, detail the alias. */
  RSCAN_SYMBOL_EXTERN_CRATE = 10,
  /* `macro_rules! name { ... }`. */
  RSCAN_SYMBOL_MACRO = 11,
  /* An impl block: name is the last identifier of its self type outside
   * generic arguments (`Counts` for `impl<T> Display for Counts<T>`),
   * detail the self type and trait_path the trait, as written, each run of
   * white space one space; line and column are those of the name. */
  RSCAN_SYMBOL_IMPL = 12,
  /* `trait name = bounds;`. */
  RSCAN_SYMBOL_TRAIT_ALIAS = 13,
  /* Associated functions, constants and types of impls and traits. */
  RSCAN_SYMBOL_METHOD = 14,
  RSCAN_SYMBOL_ASSOC_CONST = 15,
  RSCAN_SYMBOL_ASSOC_TYPE = 16,
  /* A named field of a struct, union or enum variant; an enum variant. */
  RSCAN_SYMBOL_FIELD = 17,
  RSCAN_SYMBOL_VARIANT = 18,
  /* Functions, statics and types of `extern` blocks. */
  RSCAN_SYMBOL_FOREIGN_FUNCTION = 19,
  RSCAN_SYMBOL_FOREIGN_STATIC = 20,
  RSCAN_SYMBOL_FOREIGN_TYPE = 21
};

/* Symbol flags: bits of rscan_symbol.flags. */
enum {
  /* Declared `pub`, in any form (`pub(crate)` too). */
  RSCAN_SYMBOL_PUB = 1,
  /* A module declared `mod name;`, whose items are in another file. */
  RSCAN_SYMBOL_OUT_OF_LINE = 2
};

/* The value of rscan_symbol.parent for a symbol at the top of the file. */
#define RSCAN_NO_PARENT ((size_t)-1)

typedef struct rscan_symbol {
  int kind;
  unsigned flags;
  /* The index of the enclosing module, function, trait or impl block (for
   * a field or variant, its struct, union, enum or variant), or
   * RSCAN_NO_PARENT. A parent comes before its children. */
  size_t parent;
  /* The line and column of the name's first character. */
  uint64_t line;
  uint64_t column;
  /* The line where the item begins (after attributes and doc comments) and
   * the line of its last token. */
  uint64_t item_line;
  uint64_t end_line;
  /* The name as the lists spell names (a raw identifier keeps its "r#"). */
  rscan_string name;
  /* The names of the enclosing modules, functions and traits and of impl
   * blocks as "impl SELF" or "impl TRAIT for SELF", outermost first, joined
   * by "::", e.g. "outer::impl fmt::Display for Counts<T>::fmt"; a field's
   * or variant's scope ends with its type's name. Empty at the top. A scope
   * is not extended past 512 bytes (parent gives the whole chain). */
  rscan_string scope;
  /* See the kinds above; empty for other kinds. */
  rscan_string detail;
  rscan_string trait_path;
} rscan_symbol;

typedef struct rscan_import {
  /* The place of the local name (for a glob, of the `*`). */
  uint64_t line;
  uint64_t column;
  rscan_string local_name;
  rscan_string full_path;
  /* 1 when the use declaration is `pub` (a re-export), else 0. */
  int is_pub;
} rscan_import;

typedef struct rscan_path {
  /* The place of the path's first token: its first segment, or the
   * leading `::`, or in `<T as Tr>::x` the first token of `Tr`; the
   * implied `Self` of a method receiver is placed at its `self`. */
  uint64_t line;
  uint64_t column;
  rscan_string text;
} rscan_path;

/* The outcome of one symbol scan. Opaque; released by rscan_symbols_free. */
typedef struct rscan_symbols rscan_symbols;

/* Scans one source for its symbols; arguments as for rscan_scan_ranges.
 * Returns NULL only when memory runs out. */
RSCAN_API rscan_symbols* rscan_scan_symbols(const char* source, size_t length, const rscan_range* excluded,
                                            size_t excluded_count);

/* As rscan_scan_symbols, collecting besides the symbols only the lists
 * `lists` names: RSCAN_WITH_IMPORTS, RSCAN_WITH_PATHS, both or 0 (the others
 * are then empty). A caller that wants the symbols alone (a tags file) saves
 * the paths' cost. */
enum { RSCAN_WITH_IMPORTS = 1, RSCAN_WITH_PATHS = 2 };
RSCAN_API rscan_symbols* rscan_scan_symbols_with(const char* source, size_t length, const rscan_range* excluded,
                                                 size_t excluded_count, unsigned lists);

/* Releases `symbols` and every string it holds. NULL does nothing. */
RSCAN_API void rscan_symbols_free(rscan_symbols* symbols);

/* As rscan_result_ok, rscan_result_error_message, rscan_result_error_kind,
 * rscan_result_error_line and rscan_result_error_column, for the same
 * source: the same values. */
RSCAN_API int rscan_symbols_ok(const rscan_symbols* symbols);
RSCAN_API const char* rscan_symbols_error_message(const rscan_symbols* symbols, size_t* length);
RSCAN_API int rscan_symbols_error_kind(const rscan_symbols* symbols);
RSCAN_API uint64_t rscan_symbols_error_line(const rscan_symbols* symbols);
RSCAN_API uint64_t rscan_symbols_error_column(const rscan_symbols* symbols);

/* The records: each returns the first of `*count` records (count set when
 * not NULL), NULL with a count of 0 when there are none, when the source
 * was not accepted, and for a NULL handle. */
RSCAN_API const rscan_symbol* rscan_symbols_symbols(const rscan_symbols* symbols, size_t* count);
RSCAN_API const rscan_import* rscan_symbols_imports(const rscan_symbols* symbols, size_t* count);
RSCAN_API const rscan_path* rscan_symbols_paths(const rscan_symbols* symbols, size_t* count);

/* The kind table, shared by every output: a kind's name in JSON records
 * ("const", "enum", "function", "static", "struct", "trait", "type_alias",
 * "union", "module", "extern_crate", "macro", "impl", "trait_alias",
 * "method", "assoc_const", "assoc_type", "field", "variant",
 * "foreign_function", "foreign_static", "foreign_type"), its one-letter
 * kind in a tags file and its long kind name there (universal-ctags's for
 * Rust where ctags has the kind). "" (and 0) for a value that is no kind. */
RSCAN_API const char* rscan_symbol_kind_name(int kind);
RSCAN_API char rscan_symbol_kind_letter(int kind);
RSCAN_API const char* rscan_symbol_kind_tag_name(int kind);

/* ---- Tolerant scans (new in 1.2) ----
 *
 * For files in the middle of an edit. rscan_scan_tolerant scans as
 * rscan_scan_ranges does, but a source that is not Rust still yields its
 * lists: each place the scan cannot read becomes a problem, the smallest run
 * of whole items of the file around it is left out, and everything outside
 * is walked as if it were not there.
 *
 * What it promises: on a source rscan_scan_ranges accepts, the same lists
 * and no problem. On one it refuses, if the source is a valid file with an
 * edit that kept every line break and lies inside the problems' regions,
 * the lists are exactly those rscan_scan_ranges gives for the valid file
 * with the regions added to `excluded`. Limits stay errors: a source that is
 * not UTF-8, too large or nested too deeply gives a result that is not ok,
 * as from rscan_scan_ranges.
 *
 * The result is its own handle, with accessors that answer as those of
 * rscan_result do; it may be read from several threads at once. */

typedef struct rscan_tolerant_result rscan_tolerant_result;

/* One problem: where the error is (`line` from 1, `column` in characters
 * from 1) and its message (`message_length` bytes, also ending with a NUL,
 * owned by the result), with the lines left out for it, `first_line` to
 * `last_line`, both inclusive. */
typedef struct rscan_problem {
  uint64_t line;
  uint64_t column;
  const char* message;
  size_t message_length;
  uint64_t first_line;
  uint64_t last_line;
} rscan_problem;

/* Scans as rscan_scan_ranges does, tolerating sources that are not Rust.
 * Returns NULL only when memory runs out. */
RSCAN_API rscan_tolerant_result* rscan_scan_tolerant(const char* source, size_t length, const rscan_range* excluded,
                                                     size_t excluded_count);

/* Releases `result` and every string it returned; NULL does nothing. */
RSCAN_API void rscan_tolerant_result_free(rscan_tolerant_result* result);

/* 1 when the lists are filled (with or without problems); 0 when a limit
 * stopped the scan and for a NULL result. The error accessors then answer
 * as rscan_result_error_message and rscan_result_error_kind do. */
RSCAN_API int rscan_tolerant_result_ok(const rscan_tolerant_result* result);
RSCAN_API const char* rscan_tolerant_result_error_message(const rscan_tolerant_result* result, size_t* length);
RSCAN_API int rscan_tolerant_result_error_kind(const rscan_tolerant_result* result);

/* The problems, in the order of their regions; none for a source that was
 * accepted. rscan_tolerant_result_problem returns NULL for an index out of
 * range; the problem it points to lives as long as the result. */
RSCAN_API size_t rscan_tolerant_result_problem_count(const rscan_tolerant_result* result);
RSCAN_API const rscan_problem* rscan_tolerant_result_problem(const rscan_tolerant_result* result, size_t index);

/* The lists and their reply text, as the rscan_result_* accessors of the
 * same names give them. */
RSCAN_API const char* rscan_tolerant_result_reply_json(const rscan_tolerant_result* result, size_t* length);
RSCAN_API size_t rscan_tolerant_result_definition_count(const rscan_tolerant_result* result);
RSCAN_API const char* rscan_tolerant_result_definition(const rscan_tolerant_result* result, size_t index,
                                                       size_t* length);
RSCAN_API size_t rscan_tolerant_result_import_count(const rscan_tolerant_result* result);
RSCAN_API const char* rscan_tolerant_result_import_local_name(const rscan_tolerant_result* result, size_t index,
                                                              size_t* length);
RSCAN_API const char* rscan_tolerant_result_import_full_path(const rscan_tolerant_result* result, size_t index,
                                                             size_t* length);
RSCAN_API size_t rscan_tolerant_result_path_count(const rscan_tolerant_result* result);
RSCAN_API uint64_t rscan_tolerant_result_path_line(const rscan_tolerant_result* result, size_t index);
RSCAN_API const char* rscan_tolerant_result_path_text(const rscan_tolerant_result* result, size_t index,
                                                      size_t* length);

/* Tolerant symbol scans: the symbol scan of a source in the middle of an
 * edit. rscan_scan_symbols_tolerant scans as rscan_scan_symbols does, but a
 * source that is not Rust still yields its symbols, imports and paths, with
 * the problems rscan_scan_tolerant finds in it: the symbol walk goes over
 * what the recovery kept, with the problems' regions added to `excluded`.
 * On a source rscan_scan_symbols accepts, the same records and no problem.
 * On one it refuses that is a valid file with an edit kept inside the
 * regions, the records are those rscan_scan_symbols gives for the valid
 * file with the regions excluded; only an item whose header lies in a
 * region while its body is kept (a function, an impl) has its flags, its
 * `item_line` and an impl's texts (and the scope of what it holds) read
 * from the damaged text as it is. Limits stay errors, as for
 * rscan_scan_tolerant. The result is an rscan_symbols, read and released by
 * the rscan_symbols_* functions. Returns NULL only when memory runs out. */
RSCAN_API rscan_symbols* rscan_scan_symbols_tolerant(const char* source, size_t length, const rscan_range* excluded,
                                                     size_t excluded_count);

/* As rscan_scan_symbols_tolerant, collecting besides the symbols only the
 * lists `lists` asks for, as rscan_scan_symbols_with does. */
RSCAN_API rscan_symbols* rscan_scan_symbols_tolerant_with(const char* source, size_t length,
                                                          const rscan_range* excluded, size_t excluded_count,
                                                          unsigned lists);

/* The problems of a tolerant symbol scan, in the order of their regions;
 * none for a source that was accepted and for a result of
 * rscan_scan_symbols. rscan_symbols_problem returns NULL for an index out
 * of range; the problem it points to lives as long as the result. */
RSCAN_API size_t rscan_symbols_problem_count(const rscan_symbols* symbols);
RSCAN_API const rscan_problem* rscan_symbols_problem(const rscan_symbols* symbols, size_t index);

#ifdef __cplusplus
}
#endif

#endif /* RSCAN_RSCAN_H */
