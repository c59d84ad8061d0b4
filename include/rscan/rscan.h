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
 * Errors are values: a source that is not accepted gives a result for which
 * rscan_result_ok is 0 and rscan_result_error_message and
 * rscan_result_error_kind say why. Nothing in the library ends the process
 * or writes to any stream. Every function taking a result takes NULL too
 * (what rscan_scan returns when memory runs out) and then answers as for a
 * result with nothing in it.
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
 * 1.1. */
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
 * The source must be valid UTF-8, as the filter requires of its input, and
 * shorter than 4 GiB, which is checked first: a longer source is refused as
 * too large without being read.
 *
 * Returns a new result, which the caller frees with rscan_result_free. The
 * result records either the three lists or the reason the source was not
 * accepted (see rscan_result_ok). Returns NULL only when memory runs out. */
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

/* When the source was not accepted, the diagnostic the filter writes for the
 * same request, without its "rscan: " prefix and its line feed: the failing
 * step and the reason, such as
 *   "parsing the source: line 3, column 9: expected `;`, found `}`"
 * (a parse or lexical error, with the line and column, counted in
 * characters from 1, where the source stops being Rust; "nesting too deep"
 * for nesting beyond what the parser takes; "source text too large (4 GiB or
 * more)"), or, for a source that is not valid UTF-8,
 *   "reading standard input: stream did not contain valid UTF-8"
 * which is what the filter reports when a request line carries such bytes.
 * The message holds no line feed or carriage return. Sets `*length` (when
 * `length` is not NULL) to its length in bytes. NULL, with `*length` set to
 * 0, when the source was accepted or `result` is NULL. */
RSCAN_API const char* rscan_result_error_message(const rscan_result* result, size_t* length);

/* The same message as rscan_result_error_message, without its length. */
RSCAN_API const char* rscan_result_error(const rscan_result* result);

/* Why a source was not accepted: the value of rscan_result_error_kind. */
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
  RSCAN_ERROR_TOO_LARGE = 4
};

/* One of the RSCAN_ERROR_* values above. */
RSCAN_API int rscan_result_error_kind(const rscan_result* result);

/* Where the source stops being accepted, as the message says it: the line
 * (from 1, counting line feeds) and the column (in characters from 1). For
 * a source that is not UTF-8, the place of the first byte that does not
 * begin a well-formed character. 0 for both when the source was accepted,
 * when it is too large, and for a NULL result. */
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

#ifdef __cplusplus
}
#endif

#endif /* RSCAN_RSCAN_H */
