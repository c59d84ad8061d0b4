// The parser: a token array to the syntax tree the scan walks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/arena.h"
#include "syntax/token.h"
#include "syntax/tree.h"

namespace rscan::syntax {

// Parses the tokens of a whole prepared source file (ending in Eof) into a
// tree allocated in `arena`. Joined operators in `tokens` may be split in
// place. On failure returns nullptr and sets `error` to
// "line L, column C: expected X, found Y" or a similar message.
//
// Nesting depth: the parser is recursive descent. A large source is parsed
// on a stack region of its own (parse_stack.h), so that any thread answers
// hundreds of thousands of levels. Before each level the parser checks the
// room left and fails with "nesting too deep" before it could run out; long
// chains (`a + b + ...`, `x.f().g()...`, `else if` chains) are parsed by
// loops and need no room per link.
Node* parse_file(std::string_view text, TokenArray& tokens, Arena& arena, std::string& error,
                 size_t* path_count = nullptr);

}  // namespace rscan::syntax
