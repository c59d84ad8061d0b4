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

// The walk's entry: walks the file once, depth first, calling `visit_item`
// for every item, `visit_path` for every path and `imports` for every `use`
// declaration it reaches, in the order the tree keeps. The file is the
// lexed `text` (`tokens`, numbered by `lines`), which the parser hands over
// part by part as it parses it (its own attributes, then each item; see
// syntax::parse_file_parts): each part is walked at once and then
// released, so `arena` holds the tree of one item at a time. The walk
// itself cannot fail; false means the text did not parse, with the
// parser's message in `error`, and the lists then hold what was walked
// before the error.
[[nodiscard]] bool walk_file(Scan& scan, std::string_view text, syntax::TokenArray& tokens,
                             const syntax::LineTable& lines, syntax::Arena& arena, std::string& error);

// The same walk, writing the lists as JSON text into `out` (appended to)
// instead of records; `excluded` plays the part of the Scan's.
[[nodiscard]] bool walk_file_text(ScanText& out, const std::vector<ExcludedRange>& excluded, std::string_view text,
                                  syntax::TokenArray& tokens, const syntax::LineTable& lines, syntax::Arena& arena,
                                  std::string& error);

// The same walk over a whole tree parsed beforehand, writing JSON text as
// above (for measuring the parse and the walk apart).
void walk_tree_text(ScanText& out, const std::vector<ExcludedRange>& excluded, const syntax::SyntaxTree& tree,
                    const syntax::LineTable& lines);

}  // namespace rscan
