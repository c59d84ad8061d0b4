// A readable text form of a syntax tree, for tests and debugging.
#pragma once

#include <string>

#include "syntax/tree.h"

namespace rscan::syntax {

// One node per line, indented by two spaces per level of depth:
//   Kind first@L..last@L name=... alias=... implied-self
// `first` and `last` are the texts of the node's first and last tokens with
// the lines they start on, line ends inside a token written as `\n`. A node
// of one token shows it once; a node without tokens (a Group) shows none.
// `name` is the node's name token (the name an item defines, a segment's
// identifier, a use-tree name), left out when it is the node's one token;
// `alias` is the alias of a renamed use. A segment that is the implied
// `Self` of a receiver is marked `implied-self`.
std::string dump_tree(const SyntaxTree& tree);

}  // namespace rscan::syntax
