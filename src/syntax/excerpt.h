// Short excerpts of input text for diagnostics.
//
// A message that quotes a token of the input quotes at most its first
// `kExcerptChars` characters, so that no message grows with the input: an
// identifier of 200 MB is quoted as its first 40 characters and "...".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rscan::syntax {

inline constexpr size_t kExcerptChars = 40;

// `text` whole when it has at most `max_chars` characters, otherwise its
// first `max_chars` characters followed by "...". Characters are counted as
// UTF-8 sequences and the cut falls between two of them, never inside one.
inline std::string excerpt(std::string_view text, size_t max_chars = kExcerptChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      std::string cut(text.substr(0, i));
      cut += "...";
      return cut;
    }
    ++chars;
  }
  return std::string(text);
}

}  // namespace rscan::syntax
