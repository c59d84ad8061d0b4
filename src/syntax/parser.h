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
Node* parse_file(std::string_view text, TokenArray& tokens, Arena& arena, std::string& error);

// Gives `tokens`, lexed from `text`, back as the lexer made them after a
// parse of them, for a second parse: a parse marks the closers of the groups
// it is inside as the end, and re-cuts a few joined tokens in place where
// the grammar needs them apart (the `>>` closing `Vec<Vec<u8>>`, `:::` read
// as `: ::`). Returns false, with the tokens unusable, where it cannot tell
// what a token was (a float literal cut before its dot): lex again then.
bool restore_lexed_tokens(std::string_view text, TokenArray& tokens);

// Takes the parts of a file as the parser finishes them: first the list of
// its inner attributes (if it has any), then each item, one at a time. The
// nodes handed over live until `part` returns.
class PartSink {
 public:
  virtual void part(const Node* first) = 0;

 protected:
  ~PartSink() = default;
};

// As parse_file, but hands each part of the file to `sink` as soon as it is
// parsed and then releases its nodes, so that `arena` holds the tree of one
// item at a time, however many items the file has. Returns false with
// `error` set when the text does not parse; the parts before the error have
// then been handed over.
[[nodiscard]] bool parse_file_parts(std::string_view text, TokenArray& tokens, Arena& arena, std::string& error,
                                    PartSink& sink);

}  // namespace rscan::syntax
