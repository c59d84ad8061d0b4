#include "syntax/arena.h"

#include <algorithm>
#include <cstdlib>

#include "syntax/pages.h"

namespace rscan::syntax {

namespace {

// Blocks this large are mapped from the kernel (with huge pages) and only
// the part a tree fills is ever backed; smaller ones come from malloc.
constexpr size_t kMappedBlock = size_t{1} << 20;

void free_block(char* data, size_t size) {
  if (size >= kMappedBlock) {
    unmap_pages(data, size);
  } else {
    ::operator delete(data);
  }
}

}  // namespace

Arena::~Arena() {
  for (Block& b : blocks_) free_block(b.data, b.size);
}

void Arena::grow(size_t size) {
  // A kept block that is large enough?
  while (current_ + 1 < blocks_.size()) {
    ++current_;
    if (blocks_[current_].size >= size) {
      next_ = blocks_[current_].data;
      end_ = next_ + blocks_[current_].size;
      return;
    }
  }
  // Each new block doubles the last one, up to 64 MiB, so a large tree
  // takes few blocks. Mapped blocks cost only what is filled, so the
  // doubling wastes address space, not memory.
  constexpr size_t kMaxBlock = size_t{64} << 20;
  size_t block = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kMaxBlock);
  while (block < size) block *= 2;
  char* data = static_cast<char*>(block >= kMappedBlock ? map_pages(block) : ::operator new(block));
  blocks_.push_back({data, block});
  current_ = blocks_.size() - 1;
  next_ = data;
  end_ = data + block;
}

void Arena::reset() {
  if (blocks_.empty()) return;
  // Keep the leading blocks within the budget; give back the rest.
  constexpr size_t kKeep = size_t{4} << 20;
  size_t kept = 0;
  size_t keep_count = 0;
  while (keep_count < blocks_.size() && (keep_count == 0 || kept + blocks_[keep_count].size <= kKeep)) {
    kept += blocks_[keep_count].size;
    ++keep_count;
  }
  for (size_t i = keep_count; i < blocks_.size(); ++i) free_block(blocks_[i].data, blocks_[i].size);
  blocks_.resize(keep_count);
  current_ = 0;
  next_ = blocks_[0].data;
  end_ = next_ + blocks_[0].size;
}

size_t Arena::capacity() const {
  size_t total = 0;
  for (const Block& b : blocks_) total += b.size;
  return total;
}

}  // namespace rscan::syntax
