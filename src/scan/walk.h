// The walk over a parsed file, filling a `Scan`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"
#include "syntax/arena.h"
#include "syntax/source.h"
#include "syntax/tree.h"

namespace rscan {

// Parses the lexed `text` (`tokens`, numbered by `lines`) and walks the
// file once, depth first, calling `visit_item` for every item, `visit_path`
// for every path and `imports` for every `use` declaration it reaches, in
// the order the tree keeps. Each part of the file (its inner attributes,
// then each item) is walked as soon as it is parsed and then released, so
// `arena` holds the tree of one item at a time. Returns false with the
// parser's message in `error` when the text does not parse; the lists then
// hold what was walked before the error.
[[nodiscard]] bool parse_and_walk_file(Scan& scan, std::string_view text, syntax::TokenArray& tokens,
                                       const syntax::LineTable& lines, syntax::Arena& arena, std::string& error);

// The same walk, writing the lists as JSON text into `out` (appended to)
// instead of records; `excluded` plays the part of the Scan's.
[[nodiscard]] bool parse_and_walk_file_text(ScanText& out, const std::vector<ExcludedRange>& excluded,
                                            std::string_view text, syntax::TokenArray& tokens,
                                            const syntax::LineTable& lines, syntax::Arena& arena, std::string& error);

// The walk alone over a whole parsed tree, writing JSON text as above (for
// measuring the phases apart).
void walk_file_text(ScanText& out, const std::vector<ExcludedRange>& excluded, const syntax::SyntaxTree& tree,
                    const syntax::LineTable& lines);

}  // namespace rscan
