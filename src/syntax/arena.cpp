#include "syntax/arena.h"

#include <sys/mman.h>

#include <algorithm>

#include "syntax/pages.h"

namespace rscan::syntax {

Arena::~Arena() { unmap_pages(base_, reserved_); }

char* Arena::grow(size_t size, size_t align) {
  if (base_ == nullptr) {
    // Address space only. Where the system will not reserve that much
    // (strict overcommit), settle for less.
    size_t reserve = kReserve;
    void* p = MAP_FAILED;
    while (reserve >= (size_t{64} << 20)) {
      p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p != MAP_FAILED) break;
      reserve /= 2;
    }
    if (p == MAP_FAILED) pages_exhausted(kReserve);
    base_ = static_cast<char*>(p);
    reserved_ = reserve;
    next_ = high_ = base_;
    end_ = base_ + reserved_;
    char* q = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(align - 1));
    if (static_cast<size_t>(end_ - q) >= size) return q;
  }
  pages_exhausted(reserved_ + size);
}

void Arena::reset() {
  high_ = std::max(high_, next_);
  // Give back what a large tree used beyond the kept part.
  if (high_ > base_ + kKeep) {
    madvise(base_ + kKeep, static_cast<size_t>(high_ - (base_ + kKeep)), MADV_DONTNEED);
    high_ = base_ + kKeep;
  }
  next_ = base_;
}

size_t Arena::capacity() const { return static_cast<size_t>(std::max(high_, next_) - base_); }

}  // namespace rscan::syntax
