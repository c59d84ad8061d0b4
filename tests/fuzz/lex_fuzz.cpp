// Fuzzes preparation, the line table and the lexer with valid UTF-8 inputs
// (the caller guarantees UTF-8), checking the token array's invariants.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/source.h"
#include "syntax/token.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    // The smallest code point that needs this length; anything below it is an overlong form.
    uint32_t min;
    uint32_t c;
    // C0 and C1 are left out because they could only begin overlong forms; 80 to BF are
    // continuation bytes and cannot lead.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, min = 0x80, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, min = 0x800, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, min = 0x10000, c = b & 0x07;
    } else {
      return false;
    }
    // Checked before the loop reads ahead, so a sequence cut off by the end of input is rejected
    // without reading past it.
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 decodes to 0, ED A0 80 to the surrogate
    // D800, and F4 90 80 80 to 110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Aborts rather than using assert, so the checks also hold in builds with NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!is_valid_utf8(data, size)) return 0;
  const std::string source(reinterpret_cast<const char*>(data), size);
  const std::string_view text = rscan::syntax::prepare_source(source);
  // Preparation may only skip bytes at the front: the text is a view that ends where source ends,
  // so source must outlive it.
  check(text.data() + text.size() == source.data() + source.size());

  rscan::syntax::LineTable lines;
  lines.build(text);
  rscan::syntax::TokenArray tokens;
  std::string error;
  rscan::syntax::LineTable recorded;
  if (!rscan::syntax::lex(text, tokens, error, &recorded)) {
    // A rejected input is a valid outcome, provided the message gives a position. The recorded
    // table is not compared in that case.
    check(error.starts_with("line ") && error.find(", column ") != std::string::npos);
    return 0;
  }
  // The table the lexer records on its way equals the one built in a pass.
  check(std::ranges::equal(recorded.starts(), lines.starts()));
  // Has to come before back(), which needs a non-empty array.
  check(!tokens.empty());
  const rscan::syntax::Token& eof = tokens.back();
  const auto last = static_cast<rscan::syntax::TokenIndex>(tokens.size() - 1);
  check(eof.kind == rscan::syntax::TokenKind::Eof && eof.start == text.size() && tokens.end_of(last) == text.size());
  uint32_t previous_end = 0;
  for (rscan::syntax::TokenIndex i = 0; i < tokens.size(); ++i) {
    const rscan::syntax::Token& t = tokens[i];
    const uint32_t end = tokens.end_of(i);
    check(t.start <= end && end <= text.size());
    // Tokens are in order and never overlap; gaps between them are allowed.
    check(t.start >= previous_end);
    previous_end = end;
    // Only the Eof token is empty.
    check((t.start == end) == (i + 1 == tokens.size()));
    using rscan::syntax::TokenKind;
    const bool opener = t.kind == TokenKind::LParen || t.kind == TokenKind::LBracket || t.kind == TokenKind::LBrace;
    const bool closer = t.kind == TokenKind::RParen || t.kind == TokenKind::RBracket || t.kind == TokenKind::RBrace;
    if (opener || closer) {
      const rscan::syntax::TokenIndex partner = tokens.partner(i);
      // The range is tested first, so partner() is not asked about an index outside the array.
      // Pairing must hold both ways.
      check(partner < tokens.size() && tokens.partner(partner) == i);
      check(opener ? partner > i : partner < i);
      // Partners are adjacent in the kind list: ( ), [ ], { }.
      if (opener) check(static_cast<int>(tokens[partner].kind) == static_cast<int>(t.kind) + 1);
    }
    // Line numbers must not decrease as offsets grow, including at the end of the text.
    check(lines.line_of(t.start) <= lines.line_of(end));
  }
  return 0;
}
