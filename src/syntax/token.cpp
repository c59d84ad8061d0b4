/*
 * Implements the out-of-line parts of token storage: growing and trimming the mapped token array,
 * and the side tables for values too large for an 8-byte token. Writing a long length or a far
 * distance leaves a sentinel in the token and the real value in a table. Readers that meet the
 * sentinel binary-search that table, so far partners can be looked up only after `finish` has
 * sorted them.
 */
#include "syntax/token.h"

#include <algorithm>
#include <cassert>

#include "syntax/pages.h"

namespace rscan::syntax {

std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
#define RSCAN_TOKEN(name, spelling) \
  case TokenKind::name:             \
    return spelling;
#define RSCAN_KEYWORD(name, spelling) \
  case TokenKind::name:               \
    return "`" spelling "`";
#define RSCAN_PUNCT(name, spelling) \
  case TokenKind::name:             \
    return "`" spelling "`";
#include "syntax/token_kinds.def"
  }
  return "token";
}

namespace {
// Needs `table` sorted by `first` and holding an entry for `i`; a missing entry is caught only by
// the assert.
template <typename Table>
auto find_entry(const Table& table, TokenIndex i) {
  auto it = std::lower_bound(table.begin(), table.end(), i, [](const auto& e, TokenIndex k) { return e.first < k; });
  assert(it != table.end() && it->first == i);
  return it->second;
}
}  // namespace

TokenStore::~TokenStore() { unmap_pages(data_, capacity_ * sizeof(Token)); }

void TokenStore::reserve(size_t size) {
  // At least double, in whole pages; under an address-space limit that
  // cannot give that much, just what is asked for.
  const size_t wanted = whole_pages(std::max(size, 2 * capacity_) * sizeof(Token));
  const size_t least = whole_pages(size * sizeof(Token));
  size_t bytes = 0;
  void* p = data_ == nullptr ? map_pages_at_least(wanted, least, bytes)
                             : remap_pages_at_least(data_, capacity_ * sizeof(Token), wanted, least, bytes);
  data_ = static_cast<Token*>(p);
  capacity_ = bytes / sizeof(Token);
}

void TokenStore::release(size_t keep_bytes) {
  // `resize` updates `written_` only when shrinking, so the current size may be the larger of the
  // two.
  const size_t written = std::max(written_, size_) * sizeof(Token);
  size_ = 0;
  written_ = 0;
  const size_t keep = whole_pages(keep_bytes);
  if (written > keep) madvise(reinterpret_cast<char*>(data_) + keep, whole_pages(written - keep), MADV_DONTNEED);
}

uint32_t TokenArray::long_end(TokenIndex i) const { return find_entry(long_ends_, i); }

TokenIndex TokenArray::far_partner(TokenIndex i) const { return find_entry(far_partners_, i); }

// A token at 10 with size 70,000 stores kLongSize and the entry (i, 70,010), which `end_of` then
// returns.
void TokenArray::set_long(TokenIndex i, size_t size) {
  items[i].size = Token::kLongSize;
  const uint32_t end = items[i].start + static_cast<uint32_t>(size);
  if (!long_ends_.empty() && long_ends_.back().first >= i) {
    // Out of order (only a test or the parser re-cutting a token does
    // this): replace or insert in place.
    auto it = std::lower_bound(long_ends_.begin(), long_ends_.end(), i,
                               [](const auto& e, TokenIndex k) { return e.first < k; });
    if (it != long_ends_.end() && it->first == i) {
      it->second = end;
    } else {
      long_ends_.insert(it, {i, end});
    }
    return;
  }
  long_ends_.emplace_back(i, end);
}

void TokenArray::set_far(TokenIndex open, TokenIndex close) {
  items[open].set_partner_distance(Token::kFarPartner);
  items[close].set_partner_distance(Token::kFarPartner);
  // Closers come in order; openers do not, so `finish` sorts.
  far_partners_.emplace_back(open, close);
  far_partners_.emplace_back(close, open);
  far_sorted_ = false;
}

void TokenArray::finish() {
  if (!far_sorted_) std::sort(far_partners_.begin(), far_partners_.end());
  far_sorted_ = true;
}

void TokenArray::clear() {
  items.clear();
  long_ends_.clear();
  far_partners_.clear();
  // An empty table counts as sorted, so a text without far pairs skips the sort.
  far_sorted_ = true;
}

}  // namespace rscan::syntax
