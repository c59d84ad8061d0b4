#include "syntax/source.h"

#include <cstring>

#include "syntax/unicode.h"

namespace rscan::syntax {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Returns the offset of the first character at or after `pos` that is not
// whitespace or an ordinary (non-doc) comment, or text.size() if there is
// none. An unclosed block comment stops the skipping at its "/*".
size_t skip_space_and_plain_comments(std::string_view text, size_t pos) {
  const size_t n = text.size();
  while (pos < n) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
      // "///x" and "//!" are doc comments; "////" and more are ordinary.
      const bool doc =
          pos + 2 < n && (text[pos + 2] == '!' || (text[pos + 2] == '/' && !(pos + 3 < n && text[pos + 3] == '/')));
      if (doc) return pos;
      const void* lf = std::memchr(text.data() + pos, '\n', n - pos);
      if (lf == nullptr) return n;
      pos = static_cast<const char*>(lf) - text.data() + 1;
      continue;
    }
    if (c == '/' && pos + 1 < n && text[pos + 1] == '*') {
      // "/**x" and "/*!" are doc comments; "/**/" and "/***" are ordinary.
      const bool doc = pos + 2 < n && (text[pos + 2] == '!' || (text[pos + 2] == '*' && pos + 3 < n &&
                                                                text[pos + 3] != '*' && text[pos + 3] != '/'));
      if (doc) return pos;
      size_t i = pos + 2;
      int depth = 1;
      while (i + 1 < n && depth > 0) {
        if (text[i] == '/' && text[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (text[i] == '*' && text[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      if (depth > 0) return pos;
      pos = i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, pos);
    if (!is_token_space(d.value)) return pos;
    pos += d.length;
  }
  return n;
}

}  // namespace

std::string_view prepare_source(std::string_view source) {
  std::string_view text = source;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (text.starts_with("#!")) {
    const size_t next = skip_space_and_plain_comments(text, 2);
    if (next >= text.size() || text[next] != '[') {
      // An interpreter line: drop it, keeping its line feed.
      const size_t lf = text.find('\n');
      text.remove_prefix(lf == std::string_view::npos ? text.size() : lf);
    }
  }
  // A second mark can only be reached when the first line was kept.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace rscan::syntax
