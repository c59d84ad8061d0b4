#include "syntax/arena.h"

#include <sys/mman.h>

#include <algorithm>

#include "syntax/pages.h"

namespace rscan::syntax {

Arena::~Arena() { unmap_pages(base_, reserved_); }

bool Arena::reserve(size_t size, size_t least) {
  void* p = MAP_FAILED;
  for (;;) {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED || size <= least) break;
    size = std::max(size / 2, least);
  }
  if (p == MAP_FAILED) return false;
  base_ = static_cast<char*>(p);
  reserved_ = size;
  next_ = high_ = base_;
  end_ = base_ + reserved_;
  return true;
}

void Arena::prepare(size_t token_count) {
  if (base_ != nullptr && !limited_) return;
  if (base_ == nullptr) limited_ = address_space_limited();
  if (!limited_) return;
  const size_t wanted = std::min(kReserve, whole_pages(kLeastReserve + token_count * kBytesPerToken));
  if (reserved_ >= wanted || next_ != base_) return;
  unmap_pages(base_, reserved_);
  base_ = next_ = end_ = high_ = nullptr;
  reserved_ = 0;
  // The tree may well need far less than its bound, so less is settled for
  // where the limit will not give that much; should the tree outgrow it,
  // the region is grown in place, or memory has run out.
  if (!reserve(wanted, kLeastReserve)) pages_exhausted(kLeastReserve);
}

char* Arena::grow(size_t size, size_t align) {
  if (base_ == nullptr) {
    // Address space only. Where the system will not reserve that much
    // (strict overcommit, or an address-space limit), settle for less.
    limited_ = limited_ || address_space_limited();
    const size_t wanted = limited_ ? whole_pages(kLeastReserve + size) : kReserve;
    if (!reserve(wanted, limited_ ? wanted : size_t{64} << 20)) pages_exhausted(wanted);
  } else {
    // Full: grow the region where it lies, since the nodes in it may not
    // move. Twice the size, or just what is needed; the region never
    // outgrows what a link between two nodes can span.
    const size_t least = whole_pages(static_cast<size_t>(next_ - base_) + size + align);
    if (least > kReserve) pages_exhausted(size);
    bool grown = false;
    for (size_t bytes : {std::min(kReserve, std::max(2 * reserved_, least)), least}) {
      if (!grown && bytes > reserved_ && mremap(base_, reserved_, bytes, 0) != MAP_FAILED) {
        reserved_ = bytes;
        end_ = base_ + reserved_;
        grown = true;
      }
    }
    if (!grown) pages_exhausted(least - reserved_);
  }
  return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(align - 1));
}

void Arena::reset() {
  high_ = std::max(high_, next_);
  // Under an address-space limit, a region reserved for a large tree is
  // given back whole, so that the requests after it have the room.
  if (limited_ && reserved_ > kKeep) {
    unmap_pages(base_, reserved_);
    base_ = next_ = end_ = high_ = nullptr;
    reserved_ = 0;
    return;
  }
  // Give back what a large tree used beyond the kept part.
  if (high_ > base_ + kKeep) {
    madvise(base_ + kKeep, static_cast<size_t>(high_ - (base_ + kKeep)), MADV_DONTNEED);
    high_ = base_ + kKeep;
  }
  next_ = base_;
}

size_t Arena::capacity() const { return static_cast<size_t>(std::max(high_, next_) - base_); }

}  // namespace rscan::syntax
