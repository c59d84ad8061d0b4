#include <algorithm>
#include <cstring>

#include "syntax/source.h"

namespace rscan::syntax {

void LineTable::build(std::string_view text) {
  starts_.clear();
  starts_.push_back(0);
  hint_ = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (lf == nullptr) break;
    p = static_cast<const char*>(lf) + 1;
    starts_.push_back(static_cast<uint32_t>(p - begin));
  }
}

uint64_t LineTable::line_of(uint32_t pos) const {
  // The same line as the last query, or one of the next two?
  const size_t n = starts_.size();
  size_t h = hint_ < n ? hint_ : 0;
  if (starts_[h] <= pos) {
    for (size_t i = h; i < n && i < h + 3; ++i) {
      if (i + 1 == n || pos < starts_[i + 1]) {
        hint_ = i;
        return i + 1;
      }
    }
  }
  // The line holding `pos` is the last one starting at or before it.
  size_t line = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin());
  hint_ = line - 1;
  return line;
}

uint64_t LineTable::column_of(std::string_view text, uint32_t pos) const {
  const uint32_t line_start = starts_[line_of(pos) - 1];
  const size_t stop = std::min<size_t>(pos, text.size());
  uint64_t column = 1;
  // Count characters: every byte that is not a UTF-8 continuation byte.
  for (size_t i = line_start; i < stop; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

}  // namespace rscan::syntax
