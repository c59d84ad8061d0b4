#include "syntax/lexer.h"

#include <array>
#include <cstring>

#include "syntax/unicode.h"

namespace rscan::syntax {
namespace {

// ASCII character classes, one table lookup each.
enum : uint8_t {
  kIdentStartBit = 1,     // A-Z a-z _
  kIdentContinueBit = 2,  // A-Z a-z _ 0-9
  kDecimalBit = 4,        // 0-9
  kHexBit = 8,            // 0-9 a-f A-F
};

constexpr std::array<uint8_t, 256> kAsciiClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdentStartBit | kIdentContinueBit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdentStartBit | kIdentContinueBit;
  t['_'] = kIdentStartBit | kIdentContinueBit;
  for (int c = '0'; c <= '9'; ++c) t[c] = kIdentContinueBit | kDecimalBit | kHexBit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexBit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexBit;
  return t;
}();

inline bool has_class(unsigned char c, uint8_t bit) { return (kAsciiClass[c] & bit) != 0; }

inline int hex_value(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Keywords in a small open-addressing hash table, built at compile time
// from token_kinds.def. Every keyword is 2 to 8 bytes long.
struct KeywordSlot {
  char text[8];
  uint8_t length;
  TokenKind kind;
};

constexpr size_t kKeywordSlots = 256;

constexpr size_t keyword_hash(const char* p, size_t length) {
  return (static_cast<unsigned char>(p[0]) * 31u + static_cast<unsigned char>(p[1]) * 7u +
          static_cast<unsigned char>(p[length - 1]) * 3u + length) &
         (kKeywordSlots - 1);
}

constexpr std::array<KeywordSlot, kKeywordSlots> kKeywordTable = [] {
  struct Entry {
    std::string_view text;
    TokenKind kind;
  };
  constexpr Entry entries[] = {
#define RSCAN_KEYWORD(name, spelling) {spelling, TokenKind::name},
#include "syntax/token_kinds.def"
  };
  std::array<KeywordSlot, kKeywordSlots> table{};
  for (const Entry& e : entries) {
    size_t h = keyword_hash(e.text.data(), e.text.size());
    while (table[h].length != 0) h = (h + 1) & (kKeywordSlots - 1);
    for (size_t i = 0; i < e.text.size(); ++i) table[h].text[i] = e.text[i];
    table[h].length = static_cast<uint8_t>(e.text.size());
    table[h].kind = e.kind;
  }
  return table;
}();

inline TokenKind keyword_or_ident(const char* p, size_t length) {
  if (length < 2 || length > 8) return TokenKind::Ident;
  size_t h = keyword_hash(p, length);
  while (kKeywordTable[h].length != 0) {
    const KeywordSlot& slot = kKeywordTable[h];
    if (slot.length == length && std::memcmp(slot.text, p, length) == 0) return slot.kind;
    h = (h + 1) & (kKeywordSlots - 1);
  }
  return TokenKind::Ident;
}

// Which escapes a literal accepts.
enum class EscapeMode {
  kChar,  // char and string literals: \x up to 7F, \u{...}
  kByte,  // byte and byte string literals: \x up to FF, no \u, ASCII only
  kC,     // C string literals: \x up to FF, \u{...}, no NUL at all
};

class Lexer {
 public:
  Lexer(std::string_view text, std::vector<Token>& tokens)
      : text_(text),
        s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        tokens_(tokens) {}

  bool run(std::string& error);

 private:
  // Byte at `i`, or -1 past the end.
  int at(size_t i) const { return i < n_ ? s_[i] : -1; }

  bool fail(size_t pos, std::string message) {
    error_pos_ = pos;
    error_message_ = std::move(message);
    return false;
  }

  void push(TokenKind kind, size_t start, size_t end, uint8_t flags = 0) {
    tokens_.push_back(
        Token{kind, flags, 0, static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0});
  }

  bool ident_start_at(size_t i) const;
  size_t scan_ident_rest(size_t i) const;
  size_t scan_suffix(size_t i) const { return ident_start_at(i) ? scan_ident_rest(i) : i; }
  std::string char_at(size_t i) const;

  bool lex_slash();
  bool lex_block_comment(size_t start);
  void lex_ident(size_t start);
  bool lex_raw_ident(size_t start);
  bool lex_prefixed();
  bool lex_quote();
  bool lex_byte_char(size_t start);
  bool lex_string(size_t start, size_t body, TokenKind kind, EscapeMode mode);
  bool lex_raw_string(size_t start, size_t hashes_at, TokenKind kind, EscapeMode mode);
  bool lex_number();
  bool lex_non_ascii();
  bool parse_escape(size_t& i, EscapeMode mode, bool in_string);
  bool finish_char_like(size_t start, size_t after, bool is_byte);
  bool raw_string_follows(size_t i) const;
  void punct(TokenKind kind, size_t length) {
    push(kind, pos_, pos_ + length);
    pos_ += length;
  }
  void open(TokenKind kind);
  bool close(TokenKind kind, TokenKind opener);

  std::string_view text_;
  const unsigned char* s_;
  size_t n_;
  size_t pos_ = 0;
  std::vector<Token>& tokens_;
  // Indices of the delimiters opened and not yet closed.
  std::vector<TokenIndex> open_;
  size_t error_pos_ = 0;
  std::string error_message_;
};

bool Lexer::ident_start_at(size_t i) const {
  if (i >= n_) return false;
  if (s_[i] < 0x80) return has_class(s_[i], kIdentStartBit);
  return is_xid_start(decode_utf8(text_, i).value);
}

size_t Lexer::scan_ident_rest(size_t i) const {
  // `i` is at an identifier start; it is part of the identifier whatever it is.
  i += s_[i] < 0x80 ? 1 : decode_utf8(text_, i).length;
  while (i < n_) {
    const unsigned char c = s_[i];
    if (has_class(c, kIdentContinueBit)) {
      ++i;
    } else if (c < 0x80) {
      break;
    } else {
      const DecodedChar d = decode_utf8(text_, i);
      if (!is_xid_continue(d.value)) break;
      i += d.length;
    }
  }
  return i;
}

// The character at `i` for a message: itself, or U+XXXX for control characters.
std::string Lexer::char_at(size_t i) const {
  const DecodedChar d = decode_utf8(text_, i);
  if (d.value < 0x20 || (d.value >= 0x7F && d.value < 0xA0)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "U+00";
    out += kHex[(d.value >> 4) & 0xF];
    out += kHex[d.value & 0xF];
    return out;
  }
  return std::string(text_.substr(i, d.length));
}

bool Lexer::run(std::string& error) {
  tokens_.clear();
  if (n_ >= UINT32_MAX) {
    error = "line 1, column 1: source text too large";
    return false;
  }
  tokens_.reserve(n_ / 4 + 2);
  bool ok = true;
  while (ok && pos_ < n_) {
    const unsigned char c = s_[pos_];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\v':
      case '\f':
        ++pos_;
        break;
      case 'b':
      case 'c':
      case 'r':
        ok = lex_prefixed();
        break;
      case '_': {
        // A lone `_` is its own token; `_x` and `__` are identifiers.
        const size_t end = scan_ident_rest(pos_);
        if (end == pos_ + 1) {
          punct(TokenKind::Underscore, 1);
        } else {
          push(TokenKind::Ident, pos_, end);
          pos_ = end;
        }
        break;
      }
      case '"':
        ok = lex_string(pos_, pos_ + 1, TokenKind::Str, EscapeMode::kChar);
        break;
      case '\'':
        ok = lex_quote();
        break;
      case '/':
        ok = lex_slash();
        break;
      case '(':
        open(TokenKind::LParen);
        break;
      case '[':
        open(TokenKind::LBracket);
        break;
      case '{':
        open(TokenKind::LBrace);
        break;
      case ')':
        ok = close(TokenKind::RParen, TokenKind::LParen);
        break;
      case ']':
        ok = close(TokenKind::RBracket, TokenKind::LBracket);
        break;
      case '}':
        ok = close(TokenKind::RBrace, TokenKind::LBrace);
        break;
      case ';':
        punct(TokenKind::Semi, 1);
        break;
      case ',':
        punct(TokenKind::Comma, 1);
        break;
      case '@':
        punct(TokenKind::At, 1);
        break;
      case '#':
        punct(TokenKind::Pound, 1);
        break;
      case '~':
        punct(TokenKind::Tilde, 1);
        break;
      case '?':
        punct(TokenKind::Question, 1);
        break;
      case '$':
        punct(TokenKind::Dollar, 1);
        break;
      case '.':
        if (at(pos_ + 1) == '.') {
          const int c2 = at(pos_ + 2);
          if (c2 == '.') {
            punct(TokenKind::DotDotDot, 3);
          } else if (c2 == '=') {
            punct(TokenKind::DotDotEq, 3);
          } else {
            punct(TokenKind::DotDot, 2);
          }
        } else {
          punct(TokenKind::Dot, 1);
        }
        break;
      case ':':
        if (at(pos_ + 1) == ':') {
          punct(TokenKind::ColonColon, 2);
        } else {
          punct(TokenKind::Colon, 1);
        }
        break;
      case '=': {
        const int c1 = at(pos_ + 1);
        if (c1 == '=') {
          punct(TokenKind::EqEq, 2);
        } else if (c1 == '>') {
          punct(TokenKind::FatArrow, 2);
        } else {
          punct(TokenKind::Eq, 1);
        }
        break;
      }
      case '!':
        if (at(pos_ + 1) == '=') {
          punct(TokenKind::Ne, 2);
        } else {
          punct(TokenKind::Not, 1);
        }
        break;
      case '<': {
        const int c1 = at(pos_ + 1);
        if (c1 == '=') {
          punct(TokenKind::Le, 2);
        } else if (c1 == '<') {
          if (at(pos_ + 2) == '=') {
            punct(TokenKind::ShlEq, 3);
          } else {
            punct(TokenKind::Shl, 2);
          }
        } else {
          punct(TokenKind::Lt, 1);
        }
        break;
      }
      case '>': {
        const int c1 = at(pos_ + 1);
        if (c1 == '=') {
          punct(TokenKind::Ge, 2);
        } else if (c1 == '>') {
          if (at(pos_ + 2) == '=') {
            punct(TokenKind::ShrEq, 3);
          } else {
            punct(TokenKind::Shr, 2);
          }
        } else {
          punct(TokenKind::Gt, 1);
        }
        break;
      }
      case '-': {
        const int c1 = at(pos_ + 1);
        if (c1 == '=') {
          punct(TokenKind::MinusEq, 2);
        } else if (c1 == '>') {
          punct(TokenKind::Arrow, 2);
        } else {
          punct(TokenKind::Minus, 1);
        }
        break;
      }
      case '&': {
        const int c1 = at(pos_ + 1);
        if (c1 == '&') {
          punct(TokenKind::AndAnd, 2);
        } else if (c1 == '=') {
          punct(TokenKind::AndEq, 2);
        } else {
          punct(TokenKind::And, 1);
        }
        break;
      }
      case '|': {
        const int c1 = at(pos_ + 1);
        if (c1 == '|') {
          punct(TokenKind::OrOr, 2);
        } else if (c1 == '=') {
          punct(TokenKind::OrEq, 2);
        } else {
          punct(TokenKind::Or, 1);
        }
        break;
      }
      case '+':
        if (at(pos_ + 1) == '=') {
          punct(TokenKind::PlusEq, 2);
        } else {
          punct(TokenKind::Plus, 1);
        }
        break;
      case '*':
        if (at(pos_ + 1) == '=') {
          punct(TokenKind::StarEq, 2);
        } else {
          punct(TokenKind::Star, 1);
        }
        break;
      case '^':
        if (at(pos_ + 1) == '=') {
          punct(TokenKind::CaretEq, 2);
        } else {
          punct(TokenKind::Caret, 1);
        }
        break;
      case '%':
        if (at(pos_ + 1) == '=') {
          punct(TokenKind::PercentEq, 2);
        } else {
          punct(TokenKind::Percent, 1);
        }
        break;
      default:
        if (has_class(c, kIdentStartBit)) {
          lex_ident(pos_);
        } else if (has_class(c, kDecimalBit)) {
          ok = lex_number();
        } else if (c >= 0x80) {
          ok = lex_non_ascii();
        } else {
          ok = fail(pos_, "unexpected character `" + char_at(pos_) + "`");
        }
        break;
    }
  }
  if (ok && !open_.empty()) {
    const Token& opener = tokens_[open_.back()];
    ok = fail(opener.start, "unclosed delimiter `" + std::string(1, text_[opener.start]) + "`");
  }
  if (!ok) {
    // Line and column of the error: count line feeds and characters before it.
    uint64_t line = 1;
    uint64_t column = 1;
    for (size_t i = 0; i < error_pos_ && i < n_; ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((s_[i] & 0xC0) != 0x80) {
        ++column;
      }
    }
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
            error_message_;
    tokens_.clear();
    return false;
  }
  push(TokenKind::Eof, n_, n_);
  return true;
}

void Lexer::open(TokenKind kind) {
  open_.push_back(static_cast<TokenIndex>(tokens_.size()));
  punct(kind, 1);
}

bool Lexer::close(TokenKind kind, TokenKind opener) {
  if (open_.empty()) {
    return fail(pos_, "unmatched `" + std::string(1, text_[pos_]) + "`");
  }
  const TokenIndex partner = open_.back();
  if (tokens_[partner].kind != opener) {
    return fail(pos_, "mismatched delimiter: `" + std::string(1, text_[tokens_[partner].start]) +
                          "` closed by `" + std::string(1, text_[pos_]) + "`");
  }
  open_.pop_back();
  const auto index = static_cast<TokenIndex>(tokens_.size());
  tokens_[partner].match = index;
  punct(kind, 1);
  tokens_.back().match = partner;
  return true;
}

bool Lexer::lex_slash() {
  const size_t start = pos_;
  const int c1 = at(start + 1);
  if (c1 == '/') {
    // "///x" is an outer doc comment and "//!" an inner one; "////" is not.
    const int c2 = at(start + 2);
    TokenKind kind = TokenKind::Eof;
    if (c2 == '!') {
      kind = TokenKind::DocInner;
    } else if (c2 == '/' && at(start + 3) != '/') {
      kind = TokenKind::DocOuter;
    }
    const void* lf = std::memchr(s_ + start + 2, '\n', n_ - start - 2);
    const size_t end = lf == nullptr ? n_ : static_cast<const unsigned char*>(lf) - s_;
    if (kind != TokenKind::Eof) {
      // Only a carriage return right before the line feed is allowed.
      const void* cr = std::memchr(s_ + start, '\r', end - start);
      if (cr != nullptr) {
        const size_t at_cr = static_cast<const unsigned char*>(cr) - s_;
        if (at_cr + 1 != end || end == n_) {
          return fail(at_cr, "bare carriage return in doc comment");
        }
      }
      push(kind, start, end);
    }
    pos_ = end;
    return true;
  }
  if (c1 == '*') return lex_block_comment(start);
  if (c1 == '=') {
    punct(TokenKind::SlashEq, 2);
  } else {
    punct(TokenKind::Slash, 1);
  }
  return true;
}

bool Lexer::lex_block_comment(size_t start) {
  // "/**x" is an outer doc comment and "/*!" an inner one; "/**/" and "/***" are not.
  const int c2 = at(start + 2);
  TokenKind kind = TokenKind::Eof;
  if (c2 == '!') {
    kind = TokenKind::DocInner;
  } else if (c2 == '*') {
    const int c3 = at(start + 3);
    if (c3 != '*' && c3 != '/') kind = TokenKind::DocOuter;
  }
  size_t i = start + 2;
  size_t depth = 1;
  while (i + 1 < n_) {
    const unsigned char c = s_[i];
    if (c == '*' && s_[i + 1] == '/') {
      i += 2;
      if (--depth == 0) break;
    } else if (c == '/' && s_[i + 1] == '*') {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  if (depth != 0) return fail(start, "unterminated block comment");
  if (kind != TokenKind::Eof) {
    for (size_t k = start; k < i; ++k) {
      if (s_[k] == '\r' && s_[k + 1] != '\n') {
        return fail(k, "bare carriage return in doc comment");
      }
    }
    push(kind, start, i);
  }
  pos_ = i;
  return true;
}

void Lexer::lex_ident(size_t start) {
  const size_t end = scan_ident_rest(start);
  push(keyword_or_ident(text_.data() + start, end - start), start, end);
  pos_ = end;
}

bool Lexer::lex_raw_ident(size_t start) {
  // `start` is at the `r` of `r#`, and an identifier start follows.
  const size_t end = scan_ident_rest(start + 2);
  const std::string_view name = text_.substr(start + 2, end - start - 2);
  if (name == "_" || name == "self" || name == "super" || name == "crate" || name == "Self") {
    return fail(start, "`r#" + std::string(name) + "` cannot be a raw identifier");
  }
  push(TokenKind::Ident, start, end, kRaw);
  pos_ = end;
  return true;
}

// True if the bytes from `i` are zero or more `#` and then `"`.
bool Lexer::raw_string_follows(size_t i) const {
  while (i < n_ && s_[i] == '#') ++i;
  return i < n_ && s_[i] == '"';
}

bool Lexer::lex_prefixed() {
  const size_t start = pos_;
  const unsigned char c = s_[start];
  const int c1 = at(start + 1);
  if (c == 'r') {
    if (c1 == '#' && ident_start_at(start + 2)) return lex_raw_ident(start);
    if ((c1 == '"' || c1 == '#') && raw_string_follows(start + 1)) {
      return lex_raw_string(start, start + 1, TokenKind::Str, EscapeMode::kChar);
    }
  } else if (c == 'b') {
    if (c1 == '\'') return lex_byte_char(start);
    if (c1 == '"') return lex_string(start, start + 2, TokenKind::ByteStr, EscapeMode::kByte);
    if (c1 == 'r' && raw_string_follows(start + 2)) {
      return lex_raw_string(start, start + 2, TokenKind::ByteStr, EscapeMode::kByte);
    }
  } else {
    if (c1 == '"') return lex_string(start, start + 2, TokenKind::CStr, EscapeMode::kC);
    if (c1 == 'r' && raw_string_follows(start + 2)) {
      return lex_raw_string(start, start + 2, TokenKind::CStr, EscapeMode::kC);
    }
  }
  lex_ident(start);
  return true;
}

bool Lexer::lex_non_ascii() {
  const DecodedChar d = decode_utf8(text_, pos_);
  if (is_token_space(d.value)) {
    pos_ += d.length;
    return true;
  }
  if (is_xid_start(d.value)) {
    // Keywords are ASCII, so this is an identifier.
    const size_t end = scan_ident_rest(pos_);
    push(TokenKind::Ident, pos_, end);
    pos_ = end;
    return true;
  }
  return fail(pos_, "unexpected character `" + char_at(pos_) + "`");
}

// Checks the escape whose backslash is at `i` (not the last byte of the
// text) and moves `i` past it.
bool Lexer::parse_escape(size_t& i, EscapeMode mode, bool in_string) {
  const size_t backslash = i;
  const int c = at(backslash + 1);
  switch (c) {
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '\'':
    case '"':
      i = backslash + 2;
      return true;
    case '0':
      if (mode == EscapeMode::kC) return fail(backslash, "NUL in C string literal");
      i = backslash + 2;
      return true;
    case 'x': {
      const int h1 = at(backslash + 2);
      const int h2 = at(backslash + 3);
      if (h1 < 0 || h2 < 0 || !has_class(static_cast<unsigned char>(h1), kHexBit) ||
          !has_class(static_cast<unsigned char>(h2), kHexBit)) {
        return fail(backslash, "invalid hex escape: `\\x` takes two hex digits");
      }
      const int value = hex_value(static_cast<unsigned char>(h1)) * 16 +
                        hex_value(static_cast<unsigned char>(h2));
      if (mode == EscapeMode::kChar && value > 0x7F) {
        return fail(backslash, "out of range hex escape `" +
                                   std::string(text_.substr(backslash, 4)) +
                                   "`: must be at most \\x7F");
      }
      if (mode == EscapeMode::kC && value == 0) return fail(backslash, "NUL in C string literal");
      i = backslash + 4;
      return true;
    }
    case 'u': {
      if (mode == EscapeMode::kByte) {
        return fail(backslash, "unicode escape in byte literal");
      }
      size_t k = backslash + 2;
      if (at(k) != '{') return fail(backslash, "invalid unicode escape: expected `{`");
      ++k;
      uint32_t value = 0;
      int digits = 0;
      while (k < n_ && (has_class(s_[k], kHexBit) || (s_[k] == '_' && digits > 0))) {
        if (s_[k] != '_') {
          if (++digits > 6) return fail(backslash, "invalid unicode escape: more than 6 digits");
          value = value * 16 + static_cast<uint32_t>(hex_value(s_[k]));
        }
        ++k;
      }
      if (digits == 0 || at(k) != '}') {
        return fail(backslash, "invalid unicode escape");
      }
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return fail(backslash, "invalid unicode escape `" +
                                   std::string(text_.substr(backslash, k + 1 - backslash)) +
                                   "`: not a Unicode scalar value");
      }
      if (mode == EscapeMode::kC && value == 0) return fail(backslash, "NUL in C string literal");
      i = k + 1;
      return true;
    }
    case '\n':
      // A line continuation; the whitespace after it is ordinary literal text.
      if (!in_string) break;
      i = backslash + 2;
      return true;
    case '\r':
      if (in_string && at(backslash + 2) == '\n') {
        i = backslash + 3;
        return true;
      }
      if (at(backslash + 2) != '\n') {
        return fail(backslash + 1, "bare carriage return in literal");
      }
      break;
    default:
      break;
  }
  return fail(backslash, "invalid escape `\\" + char_at(backslash + 1) + "`");
}

// A character or byte literal: `after` is just after its single character or
// escape; the closing quote must follow.
bool Lexer::finish_char_like(size_t start, size_t after, bool is_byte) {
  const char* what = is_byte ? "byte literal" : "character literal";
  if (at(after) != '\'') {
    // A quote later on the same line means too many characters.
    for (size_t k = after; k < n_ && s_[k] != '\n'; ++k) {
      if (s_[k] == '\'') return fail(start, std::string(what) + " holds more than one character");
    }
    return fail(start, std::string("unterminated ") + what);
  }
  const size_t end = scan_suffix(after + 1);
  push(is_byte ? TokenKind::Byte : TokenKind::Char, start, end);
  pos_ = end;
  return true;
}

bool Lexer::lex_quote() {
  const size_t start = pos_;
  const size_t i = start + 1;
  if (i >= n_) return fail(start, "unterminated character literal");
  const unsigned char c = s_[i];
  if (c == '\\') {
    if (i + 1 >= n_) return fail(start, "unterminated character literal");
    size_t k = i;
    if (!parse_escape(k, EscapeMode::kChar, false)) return false;
    return finish_char_like(start, k, false);
  }
  // A raw lifetime `'r#a`.
  if (c == 'r' && at(i + 1) == '#' && ident_start_at(i + 2)) {
    const size_t end = scan_ident_rest(i + 2);
    if (at(end) == '\'') return fail(start, "character literal holds more than one character");
    const std::string_view name = text_.substr(i + 2, end - i - 2);
    if (name == "_" || name == "self" || name == "super" || name == "crate" || name == "Self") {
      return fail(start, "`'r#" + std::string(name) + "` cannot be a raw lifetime");
    }
    push(TokenKind::Lifetime, start, end, kRaw);
    pos_ = end;
    return true;
  }
  if (ident_start_at(i)) {
    const size_t end = scan_ident_rest(i);
    if (at(end) != '\'') {
      push(TokenKind::Lifetime, start, end);
      pos_ = end;
      return true;
    }
    const size_t first_length = c < 0x80 ? 1 : decode_utf8(text_, i).length;
    if (end != i + first_length) {
      return fail(start, "character literal holds more than one character");
    }
    return finish_char_like(start, end, false);
  }
  if (c == '\'') return fail(start, "empty character literal");
  if (c == '\n' || c == '\t') {
    return fail(
        i, std::string("unescaped ") + (c == '\n' ? "line feed" : "tab") + " in character literal");
  }
  if (c == '\r') return fail(i, "bare carriage return in literal");
  return finish_char_like(start, i + (c < 0x80 ? 1 : decode_utf8(text_, i).length), false);
}

bool Lexer::lex_byte_char(size_t start) {
  const size_t i = start + 2;
  if (i >= n_) return fail(start, "unterminated byte literal");
  const unsigned char c = s_[i];
  if (c == '\\') {
    if (i + 1 >= n_) return fail(start, "unterminated byte literal");
    size_t k = i;
    if (!parse_escape(k, EscapeMode::kByte, false)) return false;
    return finish_char_like(start, k, true);
  }
  if (c == '\'') return fail(start, "empty byte literal");
  if (c == '\n' || c == '\t') {
    return fail(i,
                std::string("unescaped ") + (c == '\n' ? "line feed" : "tab") + " in byte literal");
  }
  if (c == '\r') return fail(i, "bare carriage return in literal");
  if (c >= 0x80) return fail(i, "non-ASCII character `" + char_at(i) + "` in byte literal");
  return finish_char_like(start, i + 1, true);
}

// Per literal mode, the bytes a string body scan must stop at.
constexpr std::array<std::array<bool, 256>, 3> kStringStops = [] {
  std::array<std::array<bool, 256>, 3> t{};
  for (auto& row : t) {
    row['"'] = true;
    row['\\'] = true;
    row['\r'] = true;
  }
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<int>(EscapeMode::kByte)][c] = true;
  t[static_cast<int>(EscapeMode::kC)][0] = true;
  return t;
}();

bool Lexer::lex_string(size_t start, size_t body, TokenKind kind, EscapeMode mode) {
  const std::array<bool, 256>& stops = kStringStops[static_cast<int>(mode)];
  size_t i = body;
  while (true) {
    while (i < n_ && !stops[s_[i]]) ++i;
    if (i >= n_ || (s_[i] == '\\' && i + 1 >= n_)) {
      return fail(start, "unterminated " + std::string(token_kind_name(kind)));
    }
    const unsigned char c = s_[i];
    if (c == '"') break;
    if (c == '\\') {
      if (!parse_escape(i, mode, true)) return false;
    } else if (c == '\r') {
      if (at(i + 1) != '\n') return fail(i, "bare carriage return in literal");
      i += 2;
    } else if (c == 0) {
      return fail(i, "NUL in C string literal");
    } else {
      return fail(i, "non-ASCII character `" + char_at(i) + "` in byte string literal");
    }
  }
  const size_t end = scan_suffix(i + 1);
  push(kind, start, end);
  pos_ = end;
  return true;
}

bool Lexer::lex_raw_string(size_t start, size_t hashes_at, TokenKind kind, EscapeMode mode) {
  size_t i = hashes_at;
  while (s_[i] == '#') ++i;
  const size_t hashes = i - hashes_at;
  ++i;  // the opening quote
  const std::array<bool, 256>& stops = kStringStops[static_cast<int>(mode)];
  while (true) {
    while (i < n_ && (!stops[s_[i]] || s_[i] == '\\')) ++i;
    if (i >= n_) return fail(start, "unterminated raw " + std::string(token_kind_name(kind)));
    const unsigned char c = s_[i];
    if (c == '"') {
      size_t k = i + 1;
      while (k < n_ && k - i - 1 < hashes && s_[k] == '#') ++k;
      if (k - i - 1 == hashes) {
        i = k;
        break;
      }
      ++i;
    } else if (c == '\r') {
      if (at(i + 1) != '\n') return fail(i, "bare carriage return in literal");
      i += 2;
    } else if (c == 0) {
      return fail(i, "NUL in C string literal");
    } else {
      return fail(i, "non-ASCII character `" + char_at(i) + "` in byte string literal");
    }
  }
  const size_t end = scan_suffix(i);
  push(kind, start, end, kRaw);
  pos_ = end;
  return true;
}

bool Lexer::lex_number() {
  const size_t start = pos_;
  size_t i = start;
  TokenKind kind = TokenKind::Int;
  const int c1 = at(start + 1);
  if (s_[start] == '0' && (c1 == 'x' || c1 == 'o' || c1 == 'b')) {
    const unsigned base = c1 == 'x' ? 16 : c1 == 'o' ? 8 : 2;
    const uint8_t digit_bit = base == 16 ? kHexBit : kDecimalBit;
    i = start + 2;
    size_t digits = 0;
    while (i < n_) {
      const unsigned char c = s_[i];
      if (c == '_') {
        ++i;
      } else if (has_class(c, digit_bit)) {
        if (base < 10 && static_cast<unsigned>(c - '0') >= base) {
          return fail(i, "invalid digit `" + std::string(1, static_cast<char>(c)) + "` in base " +
                             std::to_string(base) + " literal");
        }
        ++digits;
        ++i;
      } else {
        break;
      }
    }
    if (digits == 0) return fail(start, "no digits after the integer base prefix");
  } else {
    while (i < n_ && (has_class(s_[i], kDecimalBit) || s_[i] == '_')) ++i;
    // A fraction: a dot that does not start `..`, a field or a method call.
    if (i < n_ && s_[i] == '.' && at(i + 1) != '.' && !ident_start_at(i + 1)) {
      kind = TokenKind::Float;
      ++i;
      if (i < n_ && has_class(s_[i], kDecimalBit)) {
        while (i < n_ && (has_class(s_[i], kDecimalBit) || s_[i] == '_')) ++i;
      }
    }
    // An exponent needs a digit; without one the `e` starts the suffix.
    if (i < n_ && (s_[i] | 0x20) == 'e') {
      size_t k = i + 1;
      if (k < n_ && (s_[k] == '+' || s_[k] == '-')) ++k;
      bool any_digit = false;
      while (k < n_ && (has_class(s_[k], kDecimalBit) || s_[k] == '_')) {
        any_digit |= s_[k] != '_';
        ++k;
      }
      if (any_digit) {
        kind = TokenKind::Float;
        i = k;
      }
    }
  }
  i = scan_suffix(i);
  if (i < n_ && s_[i] >= 0x80 && is_xid_continue(decode_utf8(text_, i).value)) {
    return fail(i, "unexpected character `" + char_at(i) + "` after number");
  }
  push(kind, start, i);
  pos_ = i;
  return true;
}

}  // namespace

bool lex(std::string_view text, std::vector<Token>& tokens, std::string& error) {
  Lexer lexer(text, tokens);
  return lexer.run(error);
}

}  // namespace rscan::syntax
