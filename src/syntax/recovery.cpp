// Error recovery in the loop over a file's items. Each item is parsed as the
// exact parse parses it; only when one fails does anything here run: its
// nodes are rewound, the delimiters the failed parse had entered are put
// back, and the parse resumes at the next point an item can begin.
#include "syntax/recovery.h"

#include <algorithm>

#include "syntax/parse_stack.h"
#include "syntax/parser_internal.h"

namespace rscan::syntax {

namespace {

// Whether the token at `i` can begin an item (with its attributes).
bool can_begin_item(std::string_view text, const TokenArray& tokens, TokenIndex i, TokenIndex end) {
  const TokenKind next = i + 1 < end ? tokens[i + 1].kind : TokenKind::Eof;
  switch (tokens[i].kind) {
    case TokenKind::KwFn:
    case TokenKind::KwPub:
    case TokenKind::KwStruct:
    case TokenKind::KwEnum:
    case TokenKind::KwImpl:
    case TokenKind::KwTrait:
    case TokenKind::KwMod:
    case TokenKind::KwUse:
    case TokenKind::KwConst:
    case TokenKind::KwStatic:
    case TokenKind::KwType:
    case TokenKind::KwExtern:
    case TokenKind::KwUnsafe:
    case TokenKind::KwAsync:
    case TokenKind::KwMacro:
    case TokenKind::DocOuter:
      return true;
    case TokenKind::Pound:
      return next == TokenKind::LBracket;
    case TokenKind::Ident: {
      // A macro call (`macro_rules! m`, `m! { ... }`) or an item that
      // begins with a contextual keyword (`union U`, `auto trait T`).
      if (next == TokenKind::Not) return true;
      if (tokens[i].flags & kRaw) return false;
      const std::string_view word = tokens.text_of(text, i);
      return (word == "union" || word == "auto" || word == "default" || word == "safe") &&
             (next == TokenKind::Ident || is_keyword(next));
    }
    default:
      return false;
  }
}

// Whether the token at `i` (not the first) could be the prefix of an item
// that goes on after it: a doc comment, an outer attribute's `]`, a keyword
// such as `pub` or `unsafe`, the ABI string after `extern`.
bool ends_item_prefix(const TokenArray& tokens, TokenIndex i) {
  const TokenKind k = tokens[i].kind;
  if (k == TokenKind::DocOuter || is_keyword(k)) return true;
  if (k == TokenKind::RBracket) {
    const TokenIndex open = tokens.partner(i);
    return open > 0 && tokens[open - 1].kind == TokenKind::Pound;
  }
  if (k == TokenKind::Str) return i > 0 && tokens[i - 1].kind == TokenKind::KwExtern;
  return false;
}

// Puts back the closers a failed parse left marked as Eof (enter_group
// marks them while their group is entered): those of the groups around
// `cursor`, which all opened at or after `first`, at the file's level.
void restore_closers(std::string_view text, TokenArray& tokens, TokenIndex first, TokenIndex cursor,
                     TokenIndex end) {
  TokenIndex i = first;
  while (i < end && i < cursor) {
    const TokenKind k = tokens[i].kind;
    if (k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace) {
      const TokenIndex close = tokens.partner(i);
      if (cursor <= close) {
        for (TokenIndex j = i + 1; j <= close; ++j) {
          if (tokens[j].kind != TokenKind::Eof) continue;
          const char c = text[tokens[j].start];
          tokens[j].kind = c == ')' ? TokenKind::RParen : c == ']' ? TokenKind::RBracket : TokenKind::RBrace;
        }
        return;
      }
      i = close + 1;
    } else {
      ++i;
    }
  }
}

struct TolerantJob {
  std::string_view text;
  TokenArray& tokens;
  Arena& arena;
  const LineTable& lines;
  std::vector<DamagedSpan>& damaged;
  std::string& error;
  Node* root = nullptr;
};

const char* run_tolerant(void* arg, StackRoom room) {
  TolerantJob& job = *static_cast<TolerantJob*>(arg);
  Parser parser(job.text, job.tokens, job.arena, room);
  const TokenIndex end = parser.limit_;
  Node* file = parser.node(NodeKind::File, 0);
  List parts;
  bool inner = true;
  while (inner || parser.pos_ < end) {
    const TokenIndex first = parser.pos_;
    char* const mark = job.arena.mark();
    try {
      if (inner) {
        parts.append(parser.parse_inner_attrs());
      } else {
        List attrs = parser.parse_outer_attrs();
        parts.append(parser.parse_item(first, attrs));
      }
    } catch (ParseError& e) {
      if (e.message == "nesting too deep") {
        const TokenIndex at = std::min<TokenIndex>(e.at, end);
        const uint32_t offset = job.tokens[at].start;
        job.error = "line " + std::to_string(job.lines.line_of(offset)) + ", column " +
                    std::to_string(job.lines.column_of(job.text, offset)) + ": " + e.message;
        return parser.lowest_frame_;
      }
      job.arena.rewind(mark);
      restore_closers(job.text, job.tokens, first, parser.pos_, end);
      parser.limit_ = end;
      const TokenIndex resume = resume_point(job.text, job.tokens, job.lines, first, end);
      job.damaged.push_back(DamagedSpan{first, resume - 1, e.at, std::move(e.message)});
      parser.pos_ = resume;
    }
    inner = false;
  }
  file->child = parts.head;
  job.root = file;
  return parser.lowest_frame_;
}

}  // namespace

TokenIndex resume_point(std::string_view text, const TokenArray& tokens, const LineTable& lines, TokenIndex first,
                        TokenIndex end) {
  if (first >= end) return end;
  const auto step = [&](TokenIndex i) {
    const TokenKind k = tokens[i].kind;
    return k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace ? tokens.partner(i) + 1
                                                                                        : i + 1;
  };
  for (TokenIndex i = step(first); i < end; i = step(i)) {
    if (!can_begin_item(text, tokens, i, end)) continue;
    if (lines.line_of(tokens[i].start) == lines.line_of(tokens.end_of(i - 1))) continue;
    if (ends_item_prefix(tokens, i - 1)) continue;
    return i;
  }
  return end;
}

Node* parse_file_tolerant(std::string_view text, TokenArray& tokens, Arena& arena, const LineTable& lines,
                          std::vector<DamagedSpan>& damaged, std::string& error) {
  TolerantJob job{text, tokens, arena, lines, damaged, error};
  run_with_stack_room(tokens.size(), run_tolerant, &job);
  return job.root;
}

}  // namespace rscan::syntax
