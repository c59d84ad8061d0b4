#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "syntax/pages.h"
#include "syntax/source.h"

namespace rscan::syntax {

LineTable::~LineTable() { unmap_pages(data_, capacity_ * sizeof(uint32_t)); }

uint32_t* LineTable::begin_recording(size_t text_size) {
  // One start per byte at most, the first line's, and one spare for a
  // write past the end. A fresh mapping is at least twice the last, so a
  // stream of growing texts maps few times.
  const size_t room = text_size + 2;
  if (capacity_ < room) {
    // Emptied before the new mapping is asked for, so that a table whose
    // mapping failed holds nothing rather than pages no longer mapped.
    release_if_larger(0);
    size_t bytes = 0;
    data_ = static_cast<uint32_t*>(map_pages_at_least(whole_pages(std::max(room, 2 * capacity_) * sizeof(uint32_t)),
                                                      whole_pages(room * sizeof(uint32_t)), bytes));
    capacity_ = bytes / sizeof(uint32_t);
  }
  hint_ = 0;
  size_ = 1;
  data_[0] = 0;
  return data_ + 1;
}

void LineTable::release_if_larger(size_t keep) {
  if (capacity_ <= keep) return;
  unmap_pages(data_, capacity_ * sizeof(uint32_t));
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

void LineTable::build(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint32_t* out = begin_recording(n);
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: one compare finds every line feed among them.
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), lf)));
    while (mask != 0) {
      *out++ = static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(mask)) + 1);
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (s[i] == '\n') *out++ = static_cast<uint32_t>(i + 1);
  }
  end_recording(out);
}

uint64_t LineTable::line_of(uint32_t pos) const {
  const uint32_t* starts = data_;
  const size_t n = size_;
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
  const uint32_t line_start = data_[line_of(pos) - 1];
  const size_t stop = std::min<size_t>(pos, text.size());
  uint64_t column = 1;
  // Count characters: every byte that is not a UTF-8 continuation byte.
  for (size_t i = line_start; i < stop; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

}  // namespace rscan::syntax
