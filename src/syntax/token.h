// Tokens: the lexer's output and the parser's input.
//
// A source text becomes one flat array of `Token`s, each 8 bytes: its kind,
// a few flags, its byte offset into the prepared text and its length (or a
// delimiter's distance to its partner). Nothing is copied out of the text;
// a token's spelling is `tokens.text_of(text, i)`. The array always ends
// with one `Eof` token at the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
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

// Delimiters: `(` `)` `[` `]` `{` `}`, each opener just before its closer.
inline bool is_delimiter(TokenKind kind) { return kind >= TokenKind::LParen && kind <= TokenKind::RBrace; }
inline bool is_opener(TokenKind kind) {
  return kind == TokenKind::LParen || kind == TokenKind::LBracket || kind == TokenKind::LBrace;
}

// 8 bytes: on dense code there is about one token per two bytes of text,
// so the token array is the largest part of a request's memory. What does
// not fit (the end of a token of 64 KiB or more, a delimiter's partner 16M
// tokens away or more) is kept to one side in the TokenArray; read a
// token's end and partner through the array.
struct Token {
  // Left uninitialised: the lexer sizes its token storage up front and
  // writes every token it hands out, so zeroing the storage would be waste.
  Token() {}  // NOLINT(modernize-use-equals-default): must not value-initialise
  Token(TokenKind kind, uint8_t flags, uint32_t start, uint16_t size)
      : start(start), kind(kind), flags(flags), size(size) {}

  // Byte offset of the token's first byte in the prepared text.
  uint32_t start;
  TokenKind kind;
  // kRaw, or for a delimiter the high 8 bits of the distance to its partner.
  uint8_t flags;
  // The length in bytes, or kLongSize for 65,535 bytes or more. A
  // delimiter's length is always 1, so its `size` holds instead the low 16
  // bits of the distance (in tokens) to its partner; a distance of
  // kFarPartner or more is kept to one side.
  uint16_t size;

  static constexpr uint16_t kLongSize = UINT16_MAX;
  static constexpr uint32_t kFarPartner = (uint32_t{1} << 24) - 1;

  uint32_t partner_distance() const { return uint32_t{flags} << 16 | size; }
  void set_partner_distance(uint32_t d) {
    flags = static_cast<uint8_t>(d >> 16);
    size = static_cast<uint16_t>(d);
  }
};
static_assert(sizeof(Token) == 8);
// The lexer writes a token as one little-endian 8-byte word in this layout.
static_assert(offsetof(Token, start) == 0 && offsetof(Token, kind) == 4 && offsetof(Token, flags) == 5 &&
              offsetof(Token, size) == 6);

// Storage for a text's tokens: one mapping of lazily backed memory, grown by
// remapping (its pages move, nothing is copied) and kept from one text to the
// next, so that a run of texts writes its tokens into pages already backed
// rather than faulting in fresh ones for every large text. Tokens past those
// written are uninitialised.
class TokenStore {
 public:
  TokenStore() = default;
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;
  ~TokenStore();

  Token* data() { return data_; }
  const Token* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  Token& operator[](size_t i) { return data_[i]; }
  const Token& operator[](size_t i) const { return data_[i]; }
  const Token& back() const { return data_[size_ - 1]; }

  // Sets the number of tokens; those added are uninitialised.
  void resize(size_t size) {
    if (size > capacity_) reserve(size);
    if (size < size_) written_ = written_ > size_ ? written_ : size_;
    size_ = size;
  }
  void clear() { resize(0); }
  // Empties the store and gives back the memory of every token written past
  // its first `keep_bytes` bytes, keeping the mapping.
  void release(size_t keep_bytes);

 private:
  void reserve(size_t size);

  Token* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  // The most tokens held since the last release: how far the pages may be
  // backed.
  size_t written_ = 0;
};

// The tokens of one text, ending with one `Eof` token at the end of the
// text, and the few values too large for a Token.
class TokenArray {
 public:
  Token& operator[](size_t i) { return items[i]; }
  const Token& operator[](size_t i) const { return items[i]; }
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  const Token& back() const { return items.back(); }
  const Token* begin() const { return items.data(); }
  const Token* end() const { return items.data() + items.size(); }

  // Byte offset just past token `i`.
  uint32_t end_of(TokenIndex i) const {
    const Token& t = items[i];
    if (is_delimiter(t.kind)) return t.start + 1;
    if (t.size != Token::kLongSize) [[likely]] return t.start + t.size;
    return long_end(i);
  }
  // The partner of delimiter `i`: an opener's closer, a closer's opener.
  TokenIndex partner(TokenIndex i) const {
    const Token& t = items[i];
    uint32_t d = t.partner_distance();
    if (d == Token::kFarPartner) [[unlikely]] return far_partner(i);
    return is_opener(t.kind) ? i + d : i - d;
  }
  std::string_view text_of(std::string_view text, TokenIndex i) const {
    return std::string_view(text.data() + items[i].start, end_of(i) - items[i].start);
  }
  // Moves token `i` to bytes [start, end) (the parser splitting a joined
  // operator); not for delimiters.
  void set_extent(TokenIndex i, uint32_t start, uint32_t end) {
    items[i].start = start;
    set_size(i, end - start);
  }
  // Records the length of token `i` (not a delimiter).
  void set_size(TokenIndex i, size_t size) {
    if (size < Token::kLongSize) [[likely]] {
      items[i].size = static_cast<uint16_t>(size);
      return;
    }
    set_long(i, size);
  }
  // Records that delimiters `open` and `close` are partners.
  void pair(TokenIndex open, TokenIndex close) {
    uint32_t d = close - open;
    if (d >= Token::kFarPartner) [[unlikely]] {
      set_far(open, close);
      return;
    }
    items[open].set_partner_distance(d);
    items[close].set_partner_distance(d);
  }
  void clear();
  // Called by the lexer once the array is complete.
  void finish();
  // Empties the array and gives back the memory of all but the first
  // `keep_bytes` bytes of tokens.
  void release(size_t keep_bytes) {
    clear();
    items.release(keep_bytes);
  }

  // The storage, written by the lexer through a cursor.
  TokenStore items;

 private:
  uint32_t long_end(TokenIndex i) const;
  TokenIndex far_partner(TokenIndex i) const;
  void set_long(TokenIndex i, size_t size);
  void set_far(TokenIndex open, TokenIndex close);

  // Sorted by token index (after `finish`): the ends of long tokens, and
  // the partners of far delimiters.
  std::vector<std::pair<TokenIndex, uint32_t>> long_ends_;
  std::vector<std::pair<TokenIndex, TokenIndex>> far_partners_;
  bool far_sorted_ = true;
};

// The spelling of a kind for messages: "`fn`", "`(`", "identifier", ...
std::string_view token_kind_name(TokenKind kind);

inline bool is_keyword(TokenKind kind) { return kind >= TokenKind::KwAs && kind <= TokenKind::KwYield; }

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
