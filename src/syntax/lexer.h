// The lexer: a prepared source text to a flat token array.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/source.h"
#include "syntax/token.h"

namespace rscan::syntax {

// Lexes the whole prepared `text` into `tokens` (cleared first), ending with
// one `Eof` token whose start and end are text.size(). Whitespace and ordinary
// comments yield no token; doc comments yield one DocOuter/DocInner token.
// Delimiters are checked to balance and paired (`TokenArray::partner`).
// On failure returns false and sets `error` to
// "line L, column C: <what was wrong>" (column counted in characters, from 1).
// Requires text.size() < 4 GiB.
// With `lines`, also fills that line table for `text` as it goes, sparing a
// second pass over the text (the table is complete only when lexing succeeds).
[[nodiscard]] bool lex(std::string_view text, TokenArray& tokens, std::string& error,
                       LineTable* lines = nullptr);

}  // namespace rscan::syntax
