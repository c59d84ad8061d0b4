// Tolerant scans, for files in the middle of an edit: a source that does not
// parse still yields everything outside the items its damage touches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"
#include "syntax/recovery.h"
#include "syntax/source.h"
#include "syntax/tree.h"

namespace rscan {

// One place the tolerant scan could not read: the error found there (its
// line and column, counted in characters from 1, and its message, as the
// exact scan words it) and the lines left out for it, `first_line` to
// `last_line`, both inclusive.
struct Problem {
  uint64_t line = 0;
  uint64_t column = 0;
  std::string message;
  uint64_t first_line = 0;
  uint64_t last_line = 0;
};

// Scans `source` as scan_source does when it parses. When it does not,
// leaves out the smallest run of whole items of the file around each error
// (with the lines they share with their neighbours), records one Problem
// for each in `problems` (in line order), and fills `scan`'s lists with what
// the rest yields: exactly what the exact scan gives for the valid file
// that differs from `source` only inside those lines, with those lines
// added to `scan.excluded`'s ranges. Returns false, with the message in
// `error`, only where the exact scan's limits stop it: a source of 4 GiB or
// more, nesting deeper than the parser takes. `scan.excluded` is left as
// given; `problems` is cleared first.
[[nodiscard]] bool scan_source_tolerant(std::string_view source, Scan& scan, std::vector<Problem>& problems,
                                        std::string& error);

// The second half of scan_source_tolerant, for a caller that has already
// had the exact scan refuse `source` for a reason other than a limit: the
// recovery alone, with `excluded` as the given ranges, writing the lists as
// JSON text into `lists` (cleared first), as scan_source_text does.
[[nodiscard]] bool scan_source_recovering(std::string_view source, const std::vector<ExcludedRange>& excluded,
                                          ScanText& lists, std::vector<Problem>& problems, std::string& error);

// A walk over the tree the recovery kept: `excluded` is the given ranges
// with the problems' regions added, `tree` the kept tree of the text as it
// was lexed (the source with any lines that did not lex blanked), numbered
// by `lines`, and `damaged` the spans of its tokens the parse left out (in
// file order; a kept element whose header failed holds its header's span).
// Nothing outlives the call.
using RecoveredWalk = void (*)(void* context, const std::vector<ExcludedRange>& excluded,
                               const syntax::SyntaxTree& tree, const syntax::LineTable& lines,
                               const std::vector<syntax::DamagedSpan>& damaged);

// The recovery of scan_source_recovering with the walk left to the caller:
// fills `problems` (cleared first) and calls `walk` once on the kept tree,
// or not at all when nothing of the text lexes (the whole file is then one
// problem). Returns false, with the message in `error`, only where a limit
// stops the parse.
[[nodiscard]] bool recover_source(std::string_view source, const std::vector<ExcludedRange>& given,
                                  std::vector<Problem>& problems, std::string& error, RecoveredWalk walk,
                                  void* context);

// Appends the records of lists written as JSON text to `scan`'s lists.
void read_scan_text(const ScanText& lists, Scan& scan);

// Whether `error` (a message of scan_source) is one of the limits that stay
// errors in a tolerant scan.
bool is_limit_error(std::string_view error);

}  // namespace rscan
