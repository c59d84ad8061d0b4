// The walk over a parsed file, filling a `Scan`.
#pragma once

#include <vector>

#include "scan/scan.h"
#include "syntax/source.h"
#include "syntax/tree.h"

namespace rscan {

// Walks `tree` once, depth first, calling `visit_item` for every item,
// `visit_path` for every path and `imports` for every `use` declaration it
// reaches, in the order the tree keeps. `lines` numbers the tree's text.
void walk_file(Scan& scan, const syntax::SyntaxTree& tree, const syntax::LineTable& lines);

// The same walk, writing the lists as JSON text into `text` (appended to)
// instead of records; `excluded` plays the part of the Scan's.
void walk_file_text(ScanText& text, const std::vector<ExcludedRange>& excluded, const syntax::SyntaxTree& tree,
                    const syntax::LineTable& lines);

}  // namespace rscan
