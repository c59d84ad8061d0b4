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

// Parses the lexed file as parse_file does, but when an item of the file
// (or the file's inner attributes) does not parse, leaves it out: its nodes
// are dropped, the parse goes on at the next token that begins a line at the
// file's own level, cannot continue the item before it and can begin an
// item, and the tokens between are recorded in `damaged`, in file order.
// Returns the File node, whose children are the parts kept, all held in
// `arena` at once. Returns nullptr with `error` set only when nesting goes
// deeper than the parser takes: that limit stays an error.
Node* parse_file_tolerant(std::string_view text, TokenArray& tokens, Arena& arena, const LineTable& lines,
                          std::vector<DamagedSpan>& damaged, std::string& error);

// Where the tolerant parse resumes after an item that failed and began at
// token `first`: the first token after it, at the same level of delimiters,
// that begins a line, can begin an item and does not continue a prefix of
// one (an outer attribute, a doc comment, a keyword); `end` (the Eof token)
// when there is none. `tokens` must balance.
TokenIndex resume_point(std::string_view text, const TokenArray& tokens, const LineTable& lines, TokenIndex first,
                        TokenIndex end);

}  // namespace rscan::syntax
