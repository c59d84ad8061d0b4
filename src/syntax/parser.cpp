// Parser entry, cursor and attributes.
#include "syntax/parser.h"

#include <algorithm>

#include "syntax/excerpt.h"
#include "syntax/parse_stack.h"
#include "syntax/parser_internal.h"

namespace rscan::syntax {

Parser::Parser(std::string_view text, TokenArray& tokens, Arena& arena, StackRoom room)
    : text_(text), tokens_(tokens), tok_(tokens.items.data()), arena_(arena) {
  limit_ = static_cast<TokenIndex>(tokens_.size() - 1);
  stack_base_ = room.top;
  stack_budget_ = room.budget;
  lowest_frame_ = room.top;
}

void Parser::fail_too_deep() { fail_at(pos_, "nesting too deep"); }

void Parser::fail_at(TokenIndex at, std::string message) {
  note_throw_point();
  throw ParseError{at, std::move(message)};
}

// Fails with "expected WHAT, found ..." at the cursor.
void Parser::fail_expected(std::string_view what) {
  TokenIndex at = std::min(pos_, limit_);
  std::string found;
  if (pos_ >= limit_) {
    // A group's closer reads Eof while the group is entered: name it by
    // its text.
    found = limit_ + 1 < tokens_.size() ? "`" + std::string(1, text_[tok_[limit_].start]) + "`" : "end of input";
    if (limit_ + 1 < tokens_.size()) found = "unexpected " + found;
  } else {
    found = std::string(token_kind_name(tok_[pos_].kind));
    if (tok_[pos_].kind == TokenKind::Ident) found += " `" + excerpt(text_of(pos_)) + "`";
  }
  fail_at(at, "expected " + std::string(what) + ", found " + found);
}

// Lookahead that steps over a whole group: `m!{...}.x` in statement position.
TokenIndex Parser::after(TokenIndex i) const {
  if (i >= limit_) return limit_;
  return is_open(tok_[i].kind) ? tokens_.partner(i) + 1 : i + 1;
}

// Splits the joined token at the cursor: its first character becomes a
// token of its own (consumed by the caller), the rest stays at the cursor.
static void split_first(TokenArray& tokens, TokenIndex i, TokenKind rest) {
  tokens[i].kind = rest;
  tokens.set_extent(i, tokens[i].start + 1, tokens.end_of(i));
}

bool restore_lexed_tokens(std::string_view text, TokenArray& tokens) {
  // Every re-cut leaves tokens the lexer, which takes the longest token at
  // each place, never makes: split_first leaves the characters it split
  // off between two tokens, where only whitespace and comments lie
  // otherwise; eat_colon leaves `:` right before `::`; the `....` of a
  // struct literal's base leaves `..` right before `..`; a float cut before
  // its dot leaves its digits before a `.`.
  const TokenIndex last = static_cast<TokenIndex>(tokens.size() - 1);
  uint32_t previous_end = 0;
  for (TokenIndex i = 0; i < last; ++i) {
    Token& t = tokens[i];
    if (t.kind == TokenKind::Eof) {
      const char c = text[t.start];
      t.kind = c == ')' ? TokenKind::RParen : c == ']' ? TokenKind::RBracket : TokenKind::RBrace;
    }
    const uint32_t end = tokens.end_of(i);
    if (t.start > previous_end) {
      const char before = text[t.start - 1];
      if (before == '>' || before == '<' || before == '&' || before == '|') {
        uint32_t start = t.start - 1;
        while (start > previous_end && text[start - 1] == before) --start;
        const std::string_view joined = text.substr(start, end - start);
        TokenKind kind;
        if (joined == ">>=") {
          kind = TokenKind::ShrEq;
        } else if (joined == ">>") {
          kind = TokenKind::Shr;
        } else if (joined == ">=") {
          kind = TokenKind::Ge;
        } else if (joined == "<<=") {
          kind = TokenKind::ShlEq;
        } else if (joined == "<<") {
          kind = TokenKind::Shl;
        } else if (joined == "<=") {
          kind = TokenKind::Le;
        } else if (joined == "&&") {
          kind = TokenKind::AndAnd;
        } else if (joined == "||") {
          kind = TokenKind::OrOr;
        } else {
          return false;
        }
        t.kind = kind;
        tokens.set_extent(i, start, end);
      } else if ((before >= '0' && before <= '9') || (before >= 'a' && before <= 'z') ||
                 (before >= 'A' && before <= 'Z') || before == '_' || before == '.') {
        return false;
      }
    }
    if (t.kind == TokenKind::Colon && tokens[i + 1].kind == TokenKind::ColonColon && tokens[i + 1].start == end) {
      const uint32_t colons_end = tokens.end_of(i + 1);
      t.kind = TokenKind::ColonColon;
      tokens.set_extent(i, t.start, t.start + 2);
      tokens[i + 1].kind = TokenKind::Colon;
      tokens.set_extent(i + 1, t.start + 2, colons_end);
    } else if (t.kind == TokenKind::DotDot && tokens[i + 1].kind == TokenKind::DotDot && tokens[i + 1].start == end) {
      const uint32_t dots_end = tokens.end_of(i + 1);
      t.kind = TokenKind::DotDotDot;
      tokens.set_extent(i, t.start, t.start + 3);
      tokens[i + 1].kind = TokenKind::Dot;
      tokens.set_extent(i + 1, t.start + 3, dots_end);
    }
    previous_end = tokens.end_of(i);
  }
  return true;
}

// `>`, also as the first half of `>>`, `>=` or `>>=` (closing `Vec<Vec<u8>>`).
bool Parser::eat_gt() {
  switch (peek()) {
    case TokenKind::Gt:
      ++pos_;
      return true;
    case TokenKind::Shr:
      split_first(tokens_, pos_, TokenKind::Gt);
      return true;
    case TokenKind::Ge:
      split_first(tokens_, pos_, TokenKind::Eq);
      return true;
    case TokenKind::ShrEq:
      split_first(tokens_, pos_, TokenKind::Ge);
      return true;
    default:
      return false;
  }
}

void Parser::expect_gt() {
  if (!eat_gt()) fail_expected("`>`");
}

// `<`, also as the first half of `<<`, `<=` or `<<=` (`Vec<<T as Tr>::A>`).
bool Parser::eat_lt() {
  switch (peek()) {
    case TokenKind::Lt:
      ++pos_;
      return true;
    case TokenKind::Shl:
      split_first(tokens_, pos_, TokenKind::Lt);
      return true;
    case TokenKind::Le:
      split_first(tokens_, pos_, TokenKind::Eq);
      return true;
    case TokenKind::ShlEq:
      split_first(tokens_, pos_, TokenKind::Le);
      return true;
    default:
      return false;
  }
}

// `&`, also as the first half of `&&` (`&&x` is two references).
bool Parser::eat_and() {
  if (at(TokenKind::And)) {
    ++pos_;
    return true;
  }
  if (at(TokenKind::AndAnd)) {
    split_first(tokens_, pos_, TokenKind::And);
    return true;
  }
  return false;
}

// `|`, also as the first half of `||` (closure parameter lists).
bool Parser::eat_or() {
  if (at(TokenKind::Or)) {
    ++pos_;
    return true;
  }
  if (at(TokenKind::OrOr)) {
    split_first(tokens_, pos_, TokenKind::Or);
    return true;
  }
  return false;
}

// `:`, also as the first colon of `:::` after a name or pattern that cannot
// continue as a path: `S { x:::default() }` is `x: ::default()`.
bool Parser::eat_colon() {
  if (eat(TokenKind::Colon)) return true;
  if (at(TokenKind::ColonColon) && peek(1) == TokenKind::Colon && tok_[pos_ + 1].start == tokens_.end_of(pos_)) {
    const uint32_t start = tok_[pos_].start;
    const uint32_t end = tokens_.end_of(pos_ + 1);
    tok_[pos_].kind = TokenKind::Colon;
    tokens_.set_extent(pos_, start, start + 1);
    tok_[pos_ + 1].kind = TokenKind::ColonColon;
    tokens_.set_extent(pos_ + 1, start + 1, end);
    ++pos_;
    return true;
  }
  return false;
}

void Parser::expect_colon() {
  if (!eat_colon()) fail_expected("`:`");
}

// An index is an integer literal without suffix, in any base, whose value
// fits in 32 bits: `x.0`, `x.0x1f`; not `x.0u8`, `x.0rite`, `x.4294967296`.
bool is_tuple_index_text(std::string_view t) {
  unsigned base = 10;
  size_t i = 0;
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    i = 2;
  }
  uint64_t value = 0;
  bool any_digit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_') continue;
    unsigned digit = 0;
    const char lower = static_cast<char>(c | 0x20);
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && lower >= 'a' && lower <= 'f') {
      digit = static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return false;  // the start of a suffix
    }
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > UINT32_MAX) return false;
    any_digit = true;
  }
  return any_digit;
}

void Parser::expect_tuple_index() {
  if (!at(TokenKind::Int)) fail_expected("a tuple index");
  if (!is_tuple_index_text(text_of(pos_)))
    fail_at(pos_, "invalid tuple index: an unsuffixed integer below 2^32 is needed");
  ++pos_;
}

// Steps over a macro body or an attribute's delimited list; returns its closer.
TokenIndex Parser::skip_group() {
  if (!is_open(peek())) fail_expected("`(`, `[` or `{`");
  TokenIndex close = tokens_.partner(pos_);
  pos_ = close + 1;
  return close;
}

// Wraps parts in one Group node, so a construct stays one subtree.
List Parser::group(List parts) {
  List out;
  if (parts.empty()) return out;
  Node* g = node(NodeKind::Group);
  g->child = parts.head;
  out.add(g);
  return out;
}

// ---- attributes ----

// OuterAttribute: `#[path]`, `#[path(tokens)]`, `#[path = expr]`, `/// doc`.
List Parser::parse_outer_attrs_slow() {
  List attrs;
  while (at_outer_attr()) attrs.add(parse_attr(false));
  return attrs;
}

// InnerAttribute: `#![path ...]`, `//! doc`.
List Parser::parse_inner_attrs() {
  List attrs;
  while (at_inner_attr()) attrs.add(parse_attr(true));
  return attrs;
}

// Attribute: `#` `!`? `[` AttrPath (DelimTokenTree | `=` Expression)? `]`, or a doc comment.
Node* Parser::parse_attr(bool inner) {
  Node* attr = node(NodeKind::Attribute, pos_);
  TokenKind doc = inner ? TokenKind::DocInner : TokenKind::DocOuter;
  if (at(doc)) {
    // A doc comment is the attribute `doc = "..."`: its path is `doc`,
    // placed at the comment.
    attr->child = name_path(pos_, pos_);
    attr->last = pos_++;
    return attr;
  }
  expect(TokenKind::Pound);
  if (inner) expect(TokenKind::Not);
  GroupScope scope = enter_group(TokenKind::LBracket);
  Node* path = parse_attr_path();
  List parts;
  parts.add(path);
  if (at_end()) {
  } else if (is_open(peek())) {
    skip_group();
  } else if (at(TokenKind::Eq)) {
    ++pos_;
    if (at_outer_attr()) fail_expected("an expression");
    parts.append(parse_expr());
  } else {
    fail_expected("`=`, a delimited list or `]`");
  }
  leave_group(scope);
  attr->child = parts.head;
  attr->last = pos_ - 1;
  return attr;
}

// AttrPath: `::`? segment (`::` segment)*, where a segment is an identifier,
// `self`, `super`, `crate` or `Self`; or the single segment `unsafe`.
Node* Parser::parse_attr_path() {
  TokenIndex first = pos_;
  if (at(TokenKind::KwUnsafe)) {
    ++pos_;
    return name_path(first, first);
  }
  eat(TokenKind::ColonColon);
  List segs;
  for (;;) {
    TokenKind k = peek();
    if (k != TokenKind::Ident && k != TokenKind::KwSelfValue && k != TokenKind::KwSuper && k != TokenKind::KwCrate &&
        k != TokenKind::KwSelfType) {
      fail_expected("an attribute path");
    }
    TokenIndex name = pos_++;
    if (!segs.head && !at(TokenKind::ColonColon)) return name_path(first, name);
    segs.add(segment_node(name, 0, {}));
    if (!(at(TokenKind::ColonColon))) break;
    ++pos_;
  }
  Node* path = node(NodeKind::Path, first);
  path->child = segs.head;
  return path;
}

// File: InnerAttribute* Item*
Node* Parser::parse_file(PartSink* sink) {
  Node* file = node(NodeKind::File, 0);
  List parts = parse_inner_attrs();
  if (sink != nullptr) {
    // Each part is handed over and its nodes released; the File node and
    // the inner attributes, made before the mark, stay.
    char* const mark = arena_.mark();
    if (parts.head) sink->part(parts.head);
    arena_.rewind(mark);
    while (!at_end()) {
      TokenIndex first = pos_;
      List attrs = parse_outer_attrs();
      sink->part(parse_item(first, attrs).head);
      arena_.rewind(mark);
    }
    return file;
  }
  while (!at_end()) {
    TokenIndex first = pos_;
    List attrs = parse_outer_attrs();
    parts.append(parse_item(first, attrs));
  }
  file->child = parts.head;
  return file;
}

namespace {

// One parse, run where the stack has room for it.
struct ParseJob {
  std::string_view text;
  TokenArray& tokens;
  Arena& arena;
  std::string& error;
  PartSink* sink = nullptr;
  Node* root = nullptr;
};

const char* run_parse(void* arg, StackRoom room) {
  ParseJob& job = *static_cast<ParseJob*>(arg);
  Parser parser(job.text, job.tokens, job.arena, room);
  try {
    job.root = parser.parse_file(job.sink);
  } catch (ParseError& e) {
    const TokenArray& tokens = job.tokens;
    const std::string_view text = job.text;
    TokenIndex at = std::min<TokenIndex>(e.at, static_cast<TokenIndex>(tokens.size() - 1));
    uint32_t offset = tokens[at].start;
    uint64_t line = 1;
    uint32_t line_start = 0;
    for (uint32_t i = 0; i < offset; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    uint64_t column = 1;
    for (uint32_t i = line_start; i < offset; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    job.error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + e.message;
    job.root = nullptr;
  }
  return parser.lowest_frame_;
}

}  // namespace

Node* parse_file(std::string_view text, TokenArray& tokens, Arena& arena, std::string& error) {
  ParseJob job{text, tokens, arena, error};
  run_with_stack_room(tokens.size(), run_parse, &job);
  return job.root;
}

bool parse_file_parts(std::string_view text, TokenArray& tokens, Arena& arena, std::string& error, PartSink& sink) {
  ParseJob job{text, tokens, arena, error, &sink};
  run_with_stack_room(tokens.size(), run_parse, &job);
  return job.root != nullptr;
}

}  // namespace rscan::syntax
