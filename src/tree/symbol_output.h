// rscan-tree's records of symbols: the JSON lines of --symbols, the
// quickfix lines of --format grep and the tag lines of --format tags, all
// from one symbol scan of the file (rscan_scan_symbols) and the library's one
// kind table.
#pragma once

#include <string>
#include <string_view>

#include "tree/options.h"
#include "tree/output.h"

namespace rscan::tree {

// Whether a run with these options writes symbol records.
inline bool uses_symbols(Format format, const Lists& lists) {
  return format == Format::tags || format == Format::grep || lists.symbols;
}

// Scans `text` (the contents of the file `path`; the library checks that
// they are UTF-8 and says where they are not) for its symbols and
// appends the file's record in `format` with the lists asked for; a source
// that is not accepted (or memory running out) appends the error record
// instead. Returns whether the scan succeeded. With `tolerant`, the scan is
// rscan_scan_symbols_tolerant and the record tells its problems: in JSON a
// "problems" list (always there), in the grep form a line
// FILE:LINE:COLUMN:problem MESSAGE (lines FIRST-LAST left out) each, and in
// a tags run a report on standard error; a problem is no failure.
bool append_symbol_record(std::string& out, Format format, const Lists& lists, std::string_view path,
                          std::string_view text, bool tolerant = false);

// Appends the error record of a file in the grep and tags formats (in a
// tags run, a line that write_tags_file reports rather than writes).
void append_symbol_error(std::string& out, Format format, std::string_view path, std::string_view message);

// The same record with why and where the source was not accepted: in JSON,
// "kind" and (when there is a place) "line" and "column" after "error", as
// the lists' error records have them; in grep lines, the place.
void append_symbol_error(std::string& out, Format format, std::string_view path, std::string_view message,
                         const ErrorFacts& facts);

}  // namespace rscan::tree
