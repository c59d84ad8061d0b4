#include "syntax/arena.h"

#include <algorithm>
#include <cstdlib>

namespace rscan::syntax {

Arena::~Arena() {
  for (Block& b : blocks_) ::operator delete(b.data);
}

void Arena::grow(size_t size) {
  // Each new block doubles the last one, up to 16 MiB, so a large tree
  // takes few blocks and wastes at most one block's worth.
  constexpr size_t kMaxBlock = size_t{16} << 20;
  size_t block = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kMaxBlock);
  while (block < size) block *= 2;
  char* data = static_cast<char*>(::operator new(block));
  blocks_.push_back({data, block});
  next_ = data;
  end_ = data + block;
}

void Arena::reset() {
  if (blocks_.empty()) return;
  for (size_t i = 1; i < blocks_.size(); ++i) ::operator delete(blocks_[i].data);
  blocks_.resize(1);
  next_ = blocks_[0].data;
  end_ = next_ + blocks_[0].size;
}

size_t Arena::capacity() const {
  size_t total = 0;
  for (const Block& b : blocks_) total += b.size;
  return total;
}

}  // namespace rscan::syntax
