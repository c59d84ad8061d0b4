// A refused source's tokens, kept for the tolerant scan that follows. A
// tolerant scan runs the exact scan first and, when it refuses the source,
// reads the source again with recovery; lexing is most of the cost of
// either, so the recovery takes the exact attempt's tokens and line table
// instead of lexing the text again (and, when the text did not lex, the
// lexer's message, so that it is not lexed whole a second time to learn it).
#pragma once

#include <string>
#include <string_view>

namespace rscan::syntax {
class TokenArray;
class LineTable;
}  // namespace rscan::syntax

namespace rscan {

// While one lives on a thread, a scan there that refuses its source keeps
// what refused_lex() gives, in place of releasing it; it is released when
// the next scan on the thread begins, or when the last KeepRefusedLex ends.
// Other scans are not affected at all.
class KeepRefusedLex {
 public:
  KeepRefusedLex();
  ~KeepRefusedLex();
  KeepRefusedLex(const KeepRefusedLex&) = delete;
  KeepRefusedLex& operator=(const KeepRefusedLex&) = delete;
};

// What the last scan on this thread kept of the source it refused.
struct RefusedLex {
  // The prepared text (syntax::prepare_source) the tokens are of.
  std::string_view text;
  // Whether it lexed: then `tokens` (every group's closer as the lexer made
  // it) and `lines` are its lexing, and the parse refused it. Otherwise
  // `lex_error` is the lexer's message.
  bool lexed = false;
  syntax::TokenArray* tokens = nullptr;
  syntax::LineTable* lines = nullptr;
  std::string lex_error;
};

// The refusal kept for `source`: when the last scan on this thread, made
// while a KeepRefusedLex lived, refused the same bytes at the same place
// (a caller's buffer does not change during a call) for a reason other than
// a limit; nullptr otherwise. Valid until the next scan on this thread.
const RefusedLex* refused_lex(std::string_view source);

}  // namespace rscan
