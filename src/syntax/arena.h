// A bump allocator for one request's syntax tree.
//
// Nodes are carved out of large blocks and never freed one by one; `reset`
// drops them all at once. Only trivially destructible types may live here,
// each at its own alignment (a 40-byte node takes 40 bytes, not 48). The
// first few blocks (up to 4 MiB) are kept across resets, so a long run of
// requests allocates nothing and never touches fresh memory; larger blocks
// are returned to the system at each reset, so memory does not grow with
// the number of requests served.
#pragma once

#include <cstddef>
#include <cstdint>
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
    static_assert(alignof(T) <= kAlign && sizeof(T) % alignof(T) == 0);
    return new (allocate(sizeof(T), alignof(T))) T{};
  }

  // Releases everything allocated since construction or the last reset.
  void reset();

  // Bytes held from the system (for measurements).
  size_t capacity() const;

 private:
  void* allocate(size_t size, size_t align) {
    // Every size is a multiple of its alignment, so only a change of
    // alignment can leave `next_` misaligned.
    char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(align - 1));
    if (static_cast<size_t>(end_ - p) < size) {
      grow(size);
      p = next_;
    }
    next_ = p + size;
    return p;
  }
  void grow(size_t size);

  // Blocks are aligned for any type.
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kFirstBlock = 64 * 1024;

  struct Block {
    char* data;
    size_t size;
  };
  // The blocks in use are [0, current_]; those after it were kept from
  // earlier requests and are taken in turn before new ones are made.
  std::vector<Block> blocks_;
  size_t current_ = 0;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace rscan::syntax
