#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "syntax/source.h"

namespace rscan::syntax {

void LineTable::build(std::string_view text) {
  starts_.clear();
  starts_.push_back(0);
  hint_ = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: one compare finds every line feed among them.
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), lf)));
    while (mask != 0) {
      starts_.push_back(static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(mask)) + 1));
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (s[i] == '\n') starts_.push_back(static_cast<uint32_t>(i + 1));
  }
}

uint64_t LineTable::line_of(uint32_t pos) const {
  const uint32_t* starts = starts_.data();
  const size_t n = starts_.size();
  size_t lo = 0;  // starts[lo] <= pos
  size_t count = n;
  if (const size_t h = hint_ < n ? hint_ : 0; starts[h] <= pos) {
    // At or after the last answer's line, where most queries land: gallop
    // forward from it, so a near line costs a few steps whatever the size
    // of the file.
    lo = h;
    size_t step = 1;
    while (lo + step < n && starts[lo + step] <= pos) {
      lo += step;
      step *= 2;
    }
    count = std::min(n, lo + step) - lo;
  }
  // The last line in [lo, lo + count) starting at or before `pos`, by
  // halving without a branch on the comparisons, which go either way.
  while (count > 1) {
    const size_t half = count / 2;
    lo = starts[lo + half] <= pos ? lo + half : lo;
    count -= half;
  }
  hint_ = lo;
  return lo + 1;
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
