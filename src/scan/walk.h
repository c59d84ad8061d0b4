// The walk over a parsed file, filling a `Scan`.
#pragma once

#include "scan/scan.h"
#include "syntax/source.h"
#include "syntax/tree.h"

namespace rscan {

// Walks `tree` once, depth first, calling `visit_item` for every item,
// `visit_path` for every path and `imports` for every `use` declaration it
// reaches, in the order the tree keeps. `lines` numbers the tree's text.
void walk_file(Scan& scan, const syntax::SyntaxTree& tree, const syntax::LineTable& lines);

}  // namespace rscan
