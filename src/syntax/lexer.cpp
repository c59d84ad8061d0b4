#include "syntax/lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "syntax/excerpt.h"
#include "syntax/unicode.h"

namespace rscan::syntax {
namespace {

// Returned instead of a position when lexing failed.
constexpr size_t kFail = SIZE_MAX;
// The most `#` a raw string literal may be delimited by on each side.
constexpr size_t kMaxRawHashes = 255;

// ASCII character classes, one table lookup each.
enum : uint8_t {
  kIdentStartBit = 1,     // A-Z a-z _
  kIdentContinueBit = 2,  // A-Z a-z _ 0-9
  kDecimalBit = 4,        // 0-9
  kHexBit = 8,            // 0-9 a-f A-F
  kPlainIdentBit = 16,    // starts an identifier and nothing else: A-Z a-z but b c r
  kBlankBit = 32,         // space, tab, LF, CR, VT, FF
};

constexpr std::array<uint8_t, 256> kAsciiClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kIdentStartBit | kIdentContinueBit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kIdentStartBit | kIdentContinueBit;
  t['_'] = kIdentStartBit | kIdentContinueBit;
  for (int c = '0'; c <= '9'; ++c) t[c] = kIdentContinueBit | kDecimalBit | kHexBit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexBit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexBit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kPlainIdentBit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kPlainIdentBit;
  t['b'] &= ~kPlainIdentBit;
  t['c'] &= ~kPlainIdentBit;
  t['r'] &= ~kPlainIdentBit;
  for (int c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = kBlankBit;
  return t;
}();

inline bool has_class(unsigned char c, uint8_t bit) { return (kAsciiClass[c] & bit) != 0; }

inline int hex_value(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The end of the run of ASCII identifier characters [A-Za-z0-9_] starting
// at `i`. Sixteen bytes at a time where the text allows.
inline size_t ascii_ident_end(const unsigned char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  // A byte in lo..hi, moved to start at -128, is below -128 + (hi - lo + 1):
  // one add and one signed compare per range.
  auto in_range = [](__m128i v, unsigned char lo, unsigned char hi) {
    const __m128i x = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
  };
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i ok = in_range(lower, 'a', 'z');
    ok = _mm_or_si128(ok, in_range(v, '0', '9'));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < n && has_class(s[i], kIdentContinueBit)) ++i;
  return i;
}

// The end of the run of spaces starting at `i`.
inline size_t space_run_end(const unsigned char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < n && s[i] == ' ') ++i;
  return i;
}

// Keywords by a perfect hash, built at compile time from token_kinds.def.
// Every keyword is 2 to 8 bytes long and holds no zero byte. A word's first
// eight bytes, zero-padded and read as a little-endian number, times a
// constant chosen so that no two keywords share a slot, pick the one slot
// where it can be; one compare of the numbers decides (equal numbers mean
// equal lengths, as no keyword holds a zero byte). A word longer than eight
// bytes is read as the number 0, which no keyword is.
struct KeywordSlot {
  uint64_t word;  // the keyword's bytes, zero-padded; 0 in an empty slot
  uint8_t delta;  // the keyword's kind less Ident; 0 in an empty slot
};

static_assert(std::endian::native == std::endian::little, "keyword words are read little-endian");
constexpr size_t kKeywordSlots = 256;
constexpr uint64_t kKeywordMultiplier = 0x796f74adfaf55497;

constexpr size_t keyword_slot(uint64_t word) { return static_cast<size_t>((word * kKeywordMultiplier) >> 56); }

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
    const std::string_view t = e.text;
    if (t.size() < 2 || t.size() > 8) throw "keywords must be 2 to 8 bytes long";
    if (e.kind <= TokenKind::Ident) throw "keyword kinds must come after Ident";
    uint64_t word = 0;
    for (size_t i = 0; i < t.size(); ++i) word |= uint64_t{static_cast<unsigned char>(t[i])} << (8 * i);
    // Not a constant expression when two keywords share a slot: a new
    // keyword may need another multiplier.
    if (table[keyword_slot(word)].word != 0) throw "two keywords share a slot";
    table[keyword_slot(word)] = {
        word, static_cast<uint8_t>(static_cast<uint8_t>(e.kind) - static_cast<uint8_t>(TokenKind::Ident))};
  }
  return table;
}();

// The low `length` bytes of a word, for lengths 0 to 8; none for 9 (longer).
constexpr std::array<uint64_t, 10> kLowBytes = [] {
  std::array<uint64_t, 10> t{};
  for (size_t i = 0; i < 8; ++i) t[i] = (uint64_t{1} << (8 * i)) - 1;
  t[8] = ~uint64_t{0};
  t[9] = 0;
  return t;
}();

// The keyword spelt by [p, p + length), or Ident. `can_load8` says that the
// eight bytes from `p` lie in the text.
inline TokenKind keyword_or_ident(const char* p, size_t length, bool can_load8) {
  uint64_t word = 0;
  if (can_load8) [[likely]] {
    std::memcpy(&word, p, 8);
    word &= kLowBytes[length < 9 ? length : 9];
  } else if (length <= 8) {
    std::memcpy(&word, p, length);
  }
  const KeywordSlot& slot = kKeywordTable[keyword_slot(word)];
  // No branch on the outcome: identifiers and keywords come mixed, so a
  // test would often be guessed wrong. An empty slot, or a word that is not
  // the slot's keyword, adds nothing to Ident.
  const uint8_t keep = static_cast<uint8_t>(0u - static_cast<unsigned>(word == slot.word));
  return static_cast<TokenKind>(static_cast<uint8_t>(TokenKind::Ident) + (slot.delta & keep));
}

// Which escapes a literal accepts.
enum class EscapeMode {
  kChar,  // char and string literals: \x up to 7F, \u{...}
  kByte,  // byte and byte string literals: \x up to FF, no \u, ASCII only
  kC,     // C string literals: \x up to FF, \u{...}, no NUL at all
};

class Lexer {
 public:
  Lexer(std::string_view text, TokenArray& tokens)
      : text_(text), s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), tokens_(tokens) {}

  bool run(std::string& error);

 private:
  // Byte at `i`, or -1 past the end.
  int at(size_t i) const { return i < n_ ? s_[i] : -1; }

  // Records an error; returns kFail for the caller to pass on.
  size_t fail(size_t pos, std::string message) {
    error_pos_ = pos;
    error_message_ = std::move(message);
    return kFail;
  }

  // Tokens are written through a cursor into the store, which has room for
  // every token a text can hold (one per byte, and the Eof).
  [[gnu::always_inline]] void push(TokenKind kind, size_t start, size_t end, uint8_t flags = 0) {
    store(out_, kind, start, end, flags);
  }
  // Writes a token at `out` and moves it on: the member cursor (push) or
  // the main loop's copy of it. The token's four fields are written as one
  // 8-byte store.
  [[gnu::always_inline]] void store(Token*& out, TokenKind kind, size_t start, size_t end, uint8_t flags = 0) {
    const size_t size = end - start;
    const uint64_t word = uint64_t{static_cast<uint32_t>(start)} | uint64_t{static_cast<uint8_t>(kind)} << 32 |
                          uint64_t{flags} << 40 | uint64_t{size < Token::kLongSize ? size : Token::kLongSize} << 48;
    std::memcpy(static_cast<void*>(out), &word, sizeof word);
    ++out;
    if (size >= Token::kLongSize) [[unlikely]]
      tokens_.set_size(static_cast<TokenIndex>(out - tokens_.items.data() - 1), size);
  }
  size_t count() const { return static_cast<size_t>(out_ - tokens_.items.data()); }

  // Line starts: the main loop records the line feeds between tokens; a
  // token or comment that can span lines records those inside it.
  void record_line_feeds(size_t from, size_t to) {
    while (from < to) {
      const void* lf = std::memchr(s_ + from, '\n', to - from);
      if (lf == nullptr) return;
      from = static_cast<size_t>(static_cast<const unsigned char*>(lf) - s_) + 1;
      *line_out_++ = static_cast<uint32_t>(from);
    }
  }
  // Records the line feeds at the set bits of `mask`, a block of sixteen
  // bytes from `at`.
  void record_mask(size_t at, unsigned mask) {
    while (mask != 0) {
      *line_out_++ = static_cast<uint32_t>(at + static_cast<size_t>(__builtin_ctz(mask)) + 1);
      mask &= mask - 1;
    }
  }
#if defined(__SSE2__)
  // Steps over a run sixteen bytes at a time from `i`, recording its line
  // feeds, until `stops(block, at)` marks a byte that ends the run (`at`
  // is where the block lies, for a test that also reads the `reach` - 16
  // bytes after it). Returns that byte's position with `*stopped` set, or
  // where fewer than `reach` bytes remain, for the caller to finish byte by
  // byte.
  template <typename Stops>
  size_t block_run(size_t i, bool* stopped, Stops stops, size_t reach = 16) {
    const __m128i lf = _mm_set1_epi8('\n');
    while (i + reach <= n_) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i));
      const unsigned stop = stops(v, s_ + i);
      const unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
      if (stop != 0) {
        // Only the line feeds before the stop.
        record_mask(i, feeds & ((stop & (0u - stop)) - 1));
        *stopped = true;
        return i + static_cast<size_t>(__builtin_ctz(stop));
      }
      record_mask(i, feeds);
      i += 16;
    }
    *stopped = false;
    return i;
  }
#endif
  // The end of a plain run of a string body from `i`: the first byte that
  // needs a look (see kStringStops; in a raw string a backslash is plain),
  // or n_. Records the line feeds it passes.
  size_t string_run_end(size_t i, EscapeMode mode, bool raw);
  // The first line feed from `i` on (or with `or_cr`, the first line feed
  // or carriage return), or n_.
  size_t line_end(size_t i, bool or_cr) const;
  // The first `*/` or `/*` from `i` on, or n_, recording the line feeds
  // passed.
  size_t comment_run_end(size_t i);
  static bool is_string_kind(TokenKind k) {
    return k == TokenKind::Str || k == TokenKind::ByteStr || k == TokenKind::CStr;
  }

  bool ident_start_at(size_t i) const;
  size_t scan_ident_rest(size_t i) const;
  size_t scan_ident_tail(size_t i) const;
  size_t scan_suffix(size_t i) const { return ident_start_at(i) ? scan_ident_rest(i) : i; }
  std::string char_at(size_t i) const;

  // Each lex_* function lexes the token (or comment) starting at `start` and
  // returns the offset just after it, or kFail.
  size_t lex_slash(size_t start);
  size_t lex_block_comment(size_t start);
  [[gnu::always_inline]] size_t lex_ident(size_t start);
  // The end of the identifier from the ASCII identifier start at `start`.
  // Most identifiers are ASCII: those are scanned here, the rest go on in
  // scan_ident_tail.
  [[gnu::always_inline]] size_t ident_end(size_t start) const {
    const size_t end = ascii_ident_end(s_, start + 1, n_);
    if (end < n_ && s_[end] >= 0x80) [[unlikely]]
      return scan_ident_tail(end);
    return end;
  }
  size_t lex_raw_ident(size_t start);
  size_t lex_prefixed(size_t start);
  size_t lex_quote(size_t start);
  size_t lex_byte_char(size_t start);
  size_t lex_string(size_t start, size_t body, TokenKind kind, EscapeMode mode);
  size_t lex_raw_string(size_t start, size_t hashes_at, TokenKind kind, EscapeMode mode);
  size_t lex_number(size_t start);
  size_t lex_non_ascii(size_t start);
  size_t parse_escape(size_t backslash, EscapeMode mode, bool in_string);
  size_t finish_char_like(size_t start, size_t after, bool is_byte);
  bool raw_string_follows(size_t i) const;
  [[gnu::always_inline]] size_t punct(TokenKind kind, size_t start, size_t length) {
    push(kind, start, start + length);
    return start + length;
  }
  // The error for a closing delimiter without its opener.
  [[gnu::noinline, gnu::cold]] size_t fail_close(size_t start);

  std::string_view text_;
  const unsigned char* s_;
  size_t n_;
  TokenArray& tokens_;
  Token* out_ = nullptr;

 public:
  // Where to record the offset after the next line feed (the line table's
  // room, see LineTable::begin_recording).
  uint32_t* line_out_ = nullptr;

 private:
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
  return scan_ident_tail(i + (s_[i] < 0x80 ? 1 : decode_utf8(text_, i).length));
}

// The end of the identifier characters from `i` on.
size_t Lexer::scan_ident_tail(size_t i) const {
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
  // Room for one token per byte and the Eof, which no text can exceed, so
  // no store needs a test for room. Only the tokens written touch memory
  // (the store is mapped lazily and left uninitialised), so the rest costs
  // address space only: at most 8 bytes per byte of text.
  tokens_.items.resize(n_ + 2);
  out_ = tokens_.items.data();
  // The position and the two cursors live in locals, so that they stay in
  // registers across the token stores; the cursors go back to the members
  // around each call that lexes a token out of line.
  const unsigned char* const s = s_;
  const size_t n = n_;
  size_t pos = 0;
  Token* out = out_;
  uint32_t* lines = line_out_;
  // Writes a token of `length` bytes from `start`; returns its end.
  const auto emit = [&](TokenKind kind, size_t start, size_t length) __attribute__((always_inline)) {
    store(out, kind, start, start + length);
    return start + length;
  };
  // Runs `lex_one`, which lexes through the members, and returns its end.
  const auto aside = [&](auto lex_one) __attribute__((always_inline)) {
    out_ = out;
    line_out_ = lines;
    const size_t end = lex_one();
    out = out_;
    lines = line_out_;
    return end;
  };
  // An identifier or keyword from the ASCII identifier start at `start`.
  const auto ident = [&](size_t start) __attribute__((always_inline)) {
    const size_t end = ident_end(start);
    return emit(keyword_or_ident(text_.data() + start, end - start, start + 8 <= n), start, end - start);
  };
  const auto open = [&](TokenKind kind, size_t start) __attribute__((always_inline)) {
    open_.push_back(static_cast<TokenIndex>(out - tokens_.items.data()));
    return emit(kind, start, 1);
  };
  const auto close = [&](TokenKind kind, TokenKind opener, size_t start) __attribute__((always_inline)) {
    if (open_.empty() || tokens_[open_.back()].kind != opener) [[unlikely]] {
      return fail_close(start);
    }
    const TokenIndex partner = open_.back();
    open_.pop_back();
    emit(kind, start, 1);
    tokens_.pair(partner, static_cast<TokenIndex>(out - tokens_.items.data() - 1));
    return start + 1;
  };
  while (pos < n) {
    const unsigned char c = s[pos];
    // The next byte, or -1 at the end; read only where a case needs it.
    const auto c1_at = [&] { return pos + 1 < n ? static_cast<int>(s[pos + 1]) : -1; };
    // Identifiers are the most common tokens: take them before the switch.
    // (`b`, `c`, `r` may start a literal and `_` may stand alone; the switch
    // sorts those out.)
    // Whitespace next, with one table lookup for both.
    const uint8_t cls = kAsciiClass[c];
    if (cls & kPlainIdentBit) {
      pos = ident(pos);
      continue;
    }
    if (cls & kBlankBit) {
      ++pos;
      // Spaces and line feeds come mixed: the offset is written either way
      // and kept only after a line feed, rather than guessed at.
      *lines = static_cast<uint32_t>(pos);
      lines += c == '\n';
      // Mostly one space between tokens; indentation comes in runs.
      if (pos < n && s[pos] == ' ') pos = space_run_end(s, pos + 1, n);
      continue;
    }
    switch (c) {
      case 'b':
      case 'c':
      case 'r': {
        // Only a quote, `#` or `r` after the letter can make a literal
        // (`b'x'`, `r#"x"#`, `br"x"`, `r#type`...); anything else is an
        // identifier (`bool`, `crate`, `return`), taken on the fast path.
        const int c1 = c1_at();
        if (c1 != '"' && c1 != '\'' && c1 != '#' && c1 != 'r') {
          pos = ident(pos);
          continue;
        }
        // String literals record their own line feeds.
        pos = aside([&] { return lex_prefixed(pos); });
        break;
      }
      case '_': {
        // A lone `_` is its own token; `_x` and `__` are identifiers.
        const size_t end = scan_ident_rest(pos);
        pos = emit(end == pos + 1 ? TokenKind::Underscore : TokenKind::Ident, pos, end - pos);
        continue;
      }
      case '"':
        pos = aside([&] { return lex_string(pos, pos + 1, TokenKind::Str, EscapeMode::kChar); });
        break;
      case '\'':
        pos = aside([&] { return lex_quote(pos); });
        break;
      case '/':
        // A block comment records its own line feeds.
        pos = aside([&] { return lex_slash(pos); });
        break;
      case '(':
        pos = open(TokenKind::LParen, pos);
        continue;
      case '[':
        pos = open(TokenKind::LBracket, pos);
        continue;
      case '{':
        pos = open(TokenKind::LBrace, pos);
        continue;
      case ')':
        pos = close(TokenKind::RParen, TokenKind::LParen, pos);
        break;
      case ']':
        pos = close(TokenKind::RBracket, TokenKind::LBracket, pos);
        break;
      case '}':
        pos = close(TokenKind::RBrace, TokenKind::LBrace, pos);
        break;
      case ';':
        pos = emit(TokenKind::Semi, pos, 1);
        continue;
      case ',':
        pos = emit(TokenKind::Comma, pos, 1);
        continue;
      case '@':
        pos = emit(TokenKind::At, pos, 1);
        continue;
      case '#':
        pos = emit(TokenKind::Pound, pos, 1);
        continue;
      case '~':
        pos = emit(TokenKind::Tilde, pos, 1);
        continue;
      case '?':
        pos = emit(TokenKind::Question, pos, 1);
        continue;
      case '$':
        pos = emit(TokenKind::Dollar, pos, 1);
        continue;
      case '.':
        if (c1_at() == '.') {
          const int c2 = at(pos + 2);
          if (c2 == '.') {
            pos = emit(TokenKind::DotDotDot, pos, 3);
          } else if (c2 == '=') {
            pos = emit(TokenKind::DotDotEq, pos, 3);
          } else {
            pos = emit(TokenKind::DotDot, pos, 2);
          }
        } else {
          pos = emit(TokenKind::Dot, pos, 1);
        }
        continue;
      case ':':
        pos = c1_at() == ':' ? emit(TokenKind::ColonColon, pos, 2) : emit(TokenKind::Colon, pos, 1);
        continue;
      case '=':
        if (c1_at() == '=') {
          pos = emit(TokenKind::EqEq, pos, 2);
        } else if (c1_at() == '>') {
          pos = emit(TokenKind::FatArrow, pos, 2);
        } else {
          pos = emit(TokenKind::Eq, pos, 1);
        }
        continue;
      case '!':
        pos = c1_at() == '=' ? emit(TokenKind::Ne, pos, 2) : emit(TokenKind::Not, pos, 1);
        continue;
      case '<':
        if (c1_at() == '=') {
          pos = emit(TokenKind::Le, pos, 2);
        } else if (c1_at() == '<') {
          pos = at(pos + 2) == '=' ? emit(TokenKind::ShlEq, pos, 3) : emit(TokenKind::Shl, pos, 2);
        } else {
          pos = emit(TokenKind::Lt, pos, 1);
        }
        continue;
      case '>':
        if (c1_at() == '=') {
          pos = emit(TokenKind::Ge, pos, 2);
        } else if (c1_at() == '>') {
          pos = at(pos + 2) == '=' ? emit(TokenKind::ShrEq, pos, 3) : emit(TokenKind::Shr, pos, 2);
        } else {
          pos = emit(TokenKind::Gt, pos, 1);
        }
        continue;
      case '-':
        if (c1_at() == '=') {
          pos = emit(TokenKind::MinusEq, pos, 2);
        } else if (c1_at() == '>') {
          pos = emit(TokenKind::Arrow, pos, 2);
        } else {
          pos = emit(TokenKind::Minus, pos, 1);
        }
        continue;
      case '&':
        if (c1_at() == '&') {
          pos = emit(TokenKind::AndAnd, pos, 2);
        } else if (c1_at() == '=') {
          pos = emit(TokenKind::AndEq, pos, 2);
        } else {
          pos = emit(TokenKind::And, pos, 1);
        }
        continue;
      case '|':
        if (c1_at() == '|') {
          pos = emit(TokenKind::OrOr, pos, 2);
        } else if (c1_at() == '=') {
          pos = emit(TokenKind::OrEq, pos, 2);
        } else {
          pos = emit(TokenKind::Or, pos, 1);
        }
        continue;
      case '+':
        pos = c1_at() == '=' ? emit(TokenKind::PlusEq, pos, 2) : emit(TokenKind::Plus, pos, 1);
        continue;
      case '*':
        pos = c1_at() == '=' ? emit(TokenKind::StarEq, pos, 2) : emit(TokenKind::Star, pos, 1);
        continue;
      case '^':
        pos = c1_at() == '=' ? emit(TokenKind::CaretEq, pos, 2) : emit(TokenKind::Caret, pos, 1);
        continue;
      case '%':
        pos = c1_at() == '=' ? emit(TokenKind::PercentEq, pos, 2) : emit(TokenKind::Percent, pos, 1);
        continue;
      default:
        if (has_class(c, kIdentStartBit)) {
          pos = ident(pos);
          continue;
        }
        if (has_class(c, kDecimalBit)) {
          pos = aside([&] { return lex_number(pos); });
        } else if (c >= 0x80) {
          pos = aside([&] { return lex_non_ascii(pos); });
        } else {
          pos = fail(pos, "unexpected character `" + char_at(pos) + "`");
        }
        break;
    }
    // Only the cases that can fail come here; the others go on at once.
    if (pos == kFail) break;
  }
  out_ = out;
  line_out_ = lines;
  if (pos != kFail && !open_.empty()) {
    const Token& opener = tokens_[open_.back()];
    pos = fail(opener.start, "unclosed delimiter `" + std::string(1, text_[opener.start]) + "`");
  }
  if (pos == kFail) {
    // Line and column of the error: count line feeds and characters before it.
    uint64_t line = 1;
    uint64_t column = 1;
    for (size_t i = 0; i < error_pos_ && i < n; ++i) {
      if (s[i] == '\n') {
        ++line;
        column = 1;
      } else if ((s[i] & 0xC0) != 0x80) {
        ++column;
      }
    }
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + error_message_;
    tokens_.clear();
    return false;
  }
  push(TokenKind::Eof, n, n);
  tokens_.items.resize(count());
  tokens_.finish();
  return true;
}

size_t Lexer::fail_close(size_t start) {
  if (open_.empty()) return fail(start, "unmatched `" + std::string(1, text_[start]) + "`");
  return fail(start, "mismatched delimiter: `" + std::string(1, text_[tokens_[open_.back()].start]) + "` closed by `" +
                         std::string(1, text_[start]) + "`");
}

size_t Lexer::lex_slash(size_t start) {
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
    if (kind == TokenKind::Eof) return line_end(start + 2, false);
    size_t end = line_end(start + 3, true);
    // Only a carriage return right before the line feed is allowed.
    if (end < n_ && s_[end] == '\r') {
      if (at(end + 1) != '\n') return fail(end, "bare carriage return in doc comment");
      ++end;
    }
    push(kind, start, end);
    return end;
  }
  if (c1 == '*') return lex_block_comment(start);
  return c1 == '=' ? punct(TokenKind::SlashEq, start, 2) : punct(TokenKind::Slash, start, 1);
}

size_t Lexer::lex_block_comment(size_t start) {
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
  while (true) {
    // At a `*/` or `/*`, or the end of the text.
    i = comment_run_end(i);
    if (i >= n_) break;
    const bool closes = s_[i] == '*';
    i += 2;
    if (closes) {
      if (--depth == 0) break;
    } else {
      ++depth;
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
  return i;
}

inline size_t Lexer::lex_ident(size_t start) {
  const size_t end = ident_end(start);
  push(keyword_or_ident(text_.data() + start, end - start, start + 8 <= n_), start, end);
  return end;
}

size_t Lexer::lex_raw_ident(size_t start) {
  // `start` is at the `r` of `r#`, and an identifier start follows.
  const size_t end = scan_ident_rest(start + 2);
  const std::string_view name = text_.substr(start + 2, end - start - 2);
  if (name == "_" || name == "self" || name == "super" || name == "crate" || name == "Self") {
    return fail(start, "`r#" + excerpt(name) + "` cannot be a raw identifier");
  }
  push(TokenKind::Ident, start, end, kRaw);
  return end;
}

// True if the bytes from `i` are zero or more `#` and then `"`.
bool Lexer::raw_string_follows(size_t i) const {
  while (i < n_ && s_[i] == '#') ++i;
  return i < n_ && s_[i] == '"';
}

size_t Lexer::lex_prefixed(size_t start) {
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
  return lex_ident(start);
}

size_t Lexer::lex_non_ascii(size_t start) {
  const DecodedChar d = decode_utf8(text_, start);
  if (is_token_space(d.value)) return start + d.length;
  if (is_xid_start(d.value)) {
    // Keywords are ASCII, so this is an identifier.
    const size_t end = scan_ident_rest(start);
    push(TokenKind::Ident, start, end);
    return end;
  }
  return fail(start, "unexpected character `" + char_at(start) + "`");
}

// Checks the escape whose backslash is at `backslash` (not the last byte of
// the text); returns the offset after it or kFail.
size_t Lexer::parse_escape(size_t backslash, EscapeMode mode, bool in_string) {
  const int c = at(backslash + 1);
  switch (c) {
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '\'':
    case '"':
      return backslash + 2;
    case '0':
      if (mode == EscapeMode::kC) return fail(backslash, "NUL in C string literal");
      return backslash + 2;
    case 'x': {
      const int h1 = at(backslash + 2);
      const int h2 = at(backslash + 3);
      if (h1 < 0 || h2 < 0 || !has_class(static_cast<unsigned char>(h1), kHexBit) ||
          !has_class(static_cast<unsigned char>(h2), kHexBit)) {
        return fail(backslash, "invalid hex escape: `\\x` takes two hex digits");
      }
      const int value = hex_value(static_cast<unsigned char>(h1)) * 16 + hex_value(static_cast<unsigned char>(h2));
      if (mode == EscapeMode::kChar && value > 0x7F) {
        return fail(backslash,
                    "out of range hex escape `" + std::string(text_.substr(backslash, 4)) + "`: must be at most \\x7F");
      }
      if (mode == EscapeMode::kC && value == 0) return fail(backslash, "NUL in C string literal");
      return backslash + 4;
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
        return fail(backslash, "invalid unicode escape `" + excerpt(text_.substr(backslash, k + 1 - backslash)) +
                                   "`: not a Unicode scalar value");
      }
      if (mode == EscapeMode::kC && value == 0) return fail(backslash, "NUL in C string literal");
      return k + 1;
    }
    case '\n':
      // A line continuation; the whitespace after it is ordinary literal text.
      if (!in_string) break;
      return backslash + 2;
    case '\r':
      if (in_string && at(backslash + 2) == '\n') {
        return backslash + 3;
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
size_t Lexer::finish_char_like(size_t start, size_t after, bool is_byte) {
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
  return end;
}

size_t Lexer::lex_quote(size_t start) {
  const size_t i = start + 1;
  if (i >= n_) return fail(start, "unterminated character literal");
  const unsigned char c = s_[i];
  if (c == '\\') {
    if (i + 1 >= n_) return fail(start, "unterminated character literal");
    const size_t k = parse_escape(i, EscapeMode::kChar, false);
    if (k == kFail) return kFail;
    return finish_char_like(start, k, false);
  }
  // A raw lifetime `'r#a`.
  if (c == 'r' && at(i + 1) == '#' && ident_start_at(i + 2)) {
    const size_t end = scan_ident_rest(i + 2);
    if (at(end) == '\'') return fail(start, "character literal holds more than one character");
    const std::string_view name = text_.substr(i + 2, end - i - 2);
    if (name == "_" || name == "self" || name == "super" || name == "crate" || name == "Self") {
      return fail(start, "`'r#" + excerpt(name) + "` cannot be a raw lifetime");
    }
    push(TokenKind::Lifetime, start, end, kRaw);
    return end;
  }
  if (ident_start_at(i)) {
    const size_t end = scan_ident_rest(i);
    // `'a#b` and `'r# a` are neither a lifetime nor a raw lifetime.
    if (at(end) == '#') return fail(start, "`#` right after a lifetime");
    if (at(end) != '\'') {
      push(TokenKind::Lifetime, start, end);
      return end;
    }
    const size_t first_length = c < 0x80 ? 1 : decode_utf8(text_, i).length;
    if (end != i + first_length) {
      return fail(start, "character literal holds more than one character");
    }
    return finish_char_like(start, end, false);
  }
  if (c == '\'') return fail(start, "empty character literal");
  // A literal tab or carriage return between the quotes is accepted; a line
  // feed is not.
  if (c == '\n') return fail(i, "unescaped line feed in character literal");
  return finish_char_like(start, i + (c < 0x80 ? 1 : decode_utf8(text_, i).length), false);
}

size_t Lexer::lex_byte_char(size_t start) {
  const size_t i = start + 2;
  if (i >= n_) return fail(start, "unterminated byte literal");
  const unsigned char c = s_[i];
  if (c == '\\') {
    if (i + 1 >= n_) return fail(start, "unterminated byte literal");
    const size_t k = parse_escape(i, EscapeMode::kByte, false);
    if (k == kFail) return kFail;
    return finish_char_like(start, k, true);
  }
  if (c == '\'') return fail(start, "empty byte literal");
  if (c == '\n') return fail(i, "unescaped line feed in byte literal");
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

size_t Lexer::string_run_end(size_t i, EscapeMode mode, bool raw) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8(raw ? '"' : '\\');
  const __m128i cr = _mm_set1_epi8('\r');
  // NUL stops a C string; in the other modes compare with a byte that
  // already stops.
  const __m128i nul = _mm_set1_epi8(mode == EscapeMode::kC ? 0 : '"');
  const unsigned high_stops = mode == EscapeMode::kByte ? 0xFFFF : 0;
  bool stopped = false;
  i = block_run(i, &stopped, [&](__m128i v, const unsigned char*) {
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits)) | (static_cast<unsigned>(_mm_movemask_epi8(v)) & high_stops);
  });
  if (stopped) return i;
#endif
  const std::array<bool, 256>& stops = kStringStops[static_cast<int>(mode)];
  while (i < n_ && (!stops[s_[i]] || (raw && s_[i] == '\\'))) {
    if (s_[i] == '\n') *line_out_++ = static_cast<uint32_t>(i + 1);
    ++i;
  }
  return i;
}

size_t Lexer::line_end(size_t i, bool or_cr) const {
#if defined(__SSE2__)
  // Most comments end within a few blocks: an inline loop is cheaper than a
  // call. With `or_cr` false, the second compare looks for a line feed too.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8(or_cr ? '\r' : '\n');
  for (; i + 16 <= n_; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i));
    const unsigned stop =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    if (stop != 0) return i + static_cast<size_t>(__builtin_ctz(stop));
  }
#endif
  while (i < n_ && s_[i] != '\n' && !(or_cr && s_[i] == '\r')) ++i;
  return i;
}

size_t Lexer::comment_run_end(size_t i) {
  const auto opens_or_closes = [](unsigned char c, unsigned char next) {
    return (c == '*' && next == '/') || (c == '/' && next == '*');
  };
#if defined(__SSE2__)
  // Each byte is compared with the one after it (a second load, one byte
  // on), so a lone `*` or `/`, as in the ` * ` that starts the lines of
  // many comments, does not stop the run.
  const __m128i star = _mm_set1_epi8('*');
  const __m128i slash = _mm_set1_epi8('/');
  bool stopped = false;
  i = block_run(
      i, &stopped,
      [&](__m128i v, const unsigned char* at) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i pairs = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(w, slash)),
                                           _mm_and_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(w, star)));
        return static_cast<unsigned>(_mm_movemask_epi8(pairs));
      },
      17);
  if (stopped) return i;
#endif
  for (; i < n_; ++i) {
    if (i + 1 < n_ && opens_or_closes(s_[i], s_[i + 1])) return i;
    if (s_[i] == '\n') *line_out_++ = static_cast<uint32_t>(i + 1);
  }
  return n_;
}

size_t Lexer::lex_string(size_t start, size_t body, TokenKind kind, EscapeMode mode) {
  size_t i = body;
  while (true) {
    i = string_run_end(i, mode, false);
    if (i >= n_ || (s_[i] == '\\' && i + 1 >= n_)) {
      return fail(start, "unterminated " + std::string(token_kind_name(kind)));
    }
    const unsigned char c = s_[i];
    if (c == '"') break;
    if (c == '\\') {
      const size_t escape = i;
      i = parse_escape(i, mode, true);
      if (i == kFail) return kFail;
      // A line continuation holds a line feed.
      record_line_feeds(escape, i);
    } else if (c == '\r') {
      if (at(i + 1) != '\n') return fail(i, "bare carriage return in literal");
      record_line_feeds(i, i + 2);
      i += 2;
    } else if (c == 0) {
      return fail(i, "NUL in C string literal");
    } else {
      return fail(i, "non-ASCII character `" + char_at(i) + "` in byte string literal");
    }
  }
  const size_t end = scan_suffix(i + 1);
  push(kind, start, end);
  return end;
}

size_t Lexer::lex_raw_string(size_t start, size_t hashes_at, TokenKind kind, EscapeMode mode) {
  size_t i = hashes_at;
  while (s_[i] == '#') ++i;
  const size_t hashes = i - hashes_at;
  // The delimiter's count must fit in a byte; a longer run is refused before
  // the body is looked at, terminated or not.
  if (hashes > kMaxRawHashes) {
    return fail(start, "raw " + std::string(token_kind_name(kind)) + " delimited by " + std::to_string(hashes) +
                           " `#`: at most " + std::to_string(kMaxRawHashes) + " are allowed");
  }
  ++i;  // the opening quote
  while (true) {
    i = string_run_end(i, mode, true);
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
      record_line_feeds(i, i + 2);
      i += 2;
    } else if (c == 0) {
      return fail(i, "NUL in C string literal");
    } else {
      return fail(i, "non-ASCII character `" + char_at(i) + "` in byte string literal");
    }
  }
  const size_t end = scan_suffix(i);
  push(kind, start, end, kRaw);
  return end;
}

size_t Lexer::lex_number(size_t start) {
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
  return i;
}

}  // namespace

bool lex(std::string_view text, TokenArray& tokens, std::string& error, LineTable* lines) {
  LineTable scratch;
  LineTable& table = lines ? *lines : scratch;
  Lexer lexer(text, tokens);
  lexer.line_out_ = table.begin_recording(text.size());
  const bool ok = lexer.run(error);
  // (Only complete when lexing succeeded.)
  table.end_recording(lexer.line_out_);
  return ok;
}

}  // namespace rscan::syntax
