// Tokens: the lexer's output and the parser's input.
//
// A source text becomes one flat array of `Token`s, each 16 bytes: its kind,
// a few flags, and its byte offsets into the prepared text. Nothing is copied
// out of the text; a token's spelling is `text.substr(start, end - start)`.
// The array always ends with one `Eof` token at the end of the text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace rscan::syntax {

enum class TokenKind : uint8_t {
#define RSCAN_TOKEN(name, spelling) name,
#define RSCAN_KEYWORD(name, spelling) name,
#define RSCAN_PUNCT(name, spelling) name,
#include "syntax/token_kinds.def"
};

// Index of a token in its array. Kept as a plain 32-bit number: a text is
// limited to 4 GiB - 1 bytes, so offsets and indices fit.
using TokenIndex = uint32_t;
inline constexpr TokenIndex kNoToken = UINT32_MAX;

// Token flags.
// Raw identifier `r#x`, raw lifetime `'r#x` or raw string `r"x"` (also br, cr).
inline constexpr uint8_t kRaw = 1;

struct Token {
  // Left uninitialised: the lexer sizes its token storage up front and
  // writes every token it hands out, so zeroing the storage would be waste.
  Token() {}  // NOLINT(modernize-use-equals-default): must not value-initialise
  Token(TokenKind kind, uint8_t flags, uint32_t start, uint32_t end)
      : kind(kind), flags(flags), unused(0), start(start), end(end), match(0) {}

  TokenKind kind;
  uint8_t flags;
  uint16_t unused;
  // Byte offsets into the prepared text: [start, end).
  uint32_t start;
  uint32_t end;
  // For a delimiter: the index of its partner (see token_kinds.def); else 0.
  TokenIndex match;
};
static_assert(sizeof(Token) == 16);

// The spelling of a kind for messages: "`fn`", "`(`", "identifier", ...
std::string_view token_kind_name(TokenKind kind);

bool is_keyword(TokenKind kind);

// Literal tokens: numbers, characters, strings, and `true`/`false`.
inline bool is_literal(TokenKind kind) {
  switch (kind) {
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Str:
    case TokenKind::ByteStr:
    case TokenKind::CStr:
    case TokenKind::Char:
    case TokenKind::Byte:
    case TokenKind::KwTrue:
    case TokenKind::KwFalse:
      return true;
    default:
      return false;
  }
}

}  // namespace rscan::syntax
