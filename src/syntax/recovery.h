// Error recovery: a parse of a whole file that leaves out the items it
// cannot parse and goes on with the next one, for tolerant scans of files in
// the middle of an edit. The exact parse (parser.h) is untouched by it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/arena.h"
#include "syntax/source.h"
#include "syntax/token.h"
#include "syntax/tree.h"

namespace rscan::syntax {

// A run of tokens the tolerant parse left out, `first` to `last`, both
// inclusive: an item (with its attributes) that did not parse, and whatever
// followed it up to the next place an item can begin. `error_at` and
// `message` are the error that stopped the item, as the exact parse gives
// them (without the line and column).
struct DamagedSpan {
  TokenIndex first;
  TokenIndex last;
  TokenIndex error_at;
  std::string message;
};

// Parses the lexed file as parse_file does, but leaves out each element of
// a list that does not parse: an item of the file or of an inline module, a
// member of an `impl`, trait or foreign block, a statement of a block (the
// innermost list around the error). Its nodes are dropped, the parse goes on
// at the next token of the same list that begins a line and can begin such
// an element (see resume_point), and the tokens between are recorded in
// `damaged`, in file order. Returns the File node with everything kept, all
// held in `arena` at once. Returns nullptr with `error` set only when
// nesting goes deeper than the parser takes: that limit stays an error.
Node* parse_file_tolerant(std::string_view text, TokenArray& tokens, Arena& arena, const LineTable& lines,
                          std::vector<DamagedSpan>& damaged, std::string& error);

// The lists recovery works in, each with its own rules for where an
// element can begin.
enum class ListKind { Items, ModuleItems, Members, Statements, Arms, Elements, Fields };

// Where a list resumes after an element that failed and began at token
// `first`: the first token after it at the list's own level of delimiters,
// before `end` (the list's closer, or the file's Eof), that begins a line,
// can begin an element of the list and cannot be the continuation of the
// tokens before it; `end` when there is none. The token the error was found
// at, `error_at`, is passed over. `tokens` must balance.
TokenIndex resume_point(std::string_view text, const TokenArray& tokens, const LineTable& lines, TokenIndex first,
                        TokenIndex end, ListKind kind, TokenIndex error_at);

}  // namespace rscan::syntax
