// A bump allocator for one request's syntax tree.
//
// Nodes are carved out of large blocks and never freed one by one; `reset`
// drops them all at once. Only trivially destructible types may live here.
// The first block is kept across resets so a long run of small requests
// allocates nothing; larger blocks are returned to the system at each reset,
// so memory does not grow with the number of requests served.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace rscan::syntax {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  template <typename T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return new (allocate(sizeof(T))) T{};
  }

  // Releases everything allocated since construction or the last reset.
  void reset();

  // Bytes held from the system (for measurements).
  size_t capacity() const;

 private:
  void* allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(end_ - next_) < size) grow(size);
    void* p = next_;
    next_ += size;
    return p;
  }
  void grow(size_t size);

  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kFirstBlock = 64 * 1024;

  struct Block {
    char* data;
    size_t size;
  };
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace rscan::syntax
