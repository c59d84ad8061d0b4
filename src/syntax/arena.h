// A bump allocator for one request's syntax tree.
//
// Nodes are carved out of one contiguous region of address space reserved
// up front (8 GiB, backed only where written; under an address-space limit,
// as much as the coming parse can need, see `prepare`) and never freed one
// by one;
// `reset` drops them all at once. Because every node of a tree lies in that
// one region, a node can refer to another by a 32-bit offset (`NodeLink` in
// tree.h). Only trivially destructible types may live here, each at its own
// alignment. The first 4 MiB stay backed across resets, so a long run of
// requests touches no fresh memory; what a large request used beyond them
// is given back at its reset, so memory does not grow with the number of
// requests served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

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

  // `size` uninitialised bytes at alignment `align` (a multiple of `size`'s
  // divisor, at most 16), for an object whose kind says how much of it exists.
  void* raw(size_t size, size_t align) { return allocate(size, align); }

  // Makes sure, before a parse of `token_count` tokens, that the region can
  // hold its tree. Without an address-space limit the region is the full
  // 8 GiB of address space from the start and this does nothing; under one,
  // the region is reserved (or reserved anew, when it is empty) for what a
  // tree of that many tokens can take, so that a limit of a few hundred
  // megabytes is not spent on address space no tree will use.
  void prepare(size_t token_count);

  // Releases everything allocated since construction or the last reset.
  void reset();

  // Where the next allocation goes; `rewind` to it releases everything
  // allocated after it, keeping what came before.
  char* mark() const { return next_; }
  void rewind(char* mark) {
    if (next_ > high_) high_ = next_;
    next_ = mark;
  }

  // Bytes backed by memory at most (for measurements): the most the arena
  // has held since its last reset, or the part kept across resets.
  size_t capacity() const;

  // The size of the reserved region; no tree may take more.
  static constexpr size_t kReserve = size_t{8} << 30;

 private:
  void* allocate(size_t size, size_t align) {
    // Every size is a multiple of its alignment, so only a change of
    // alignment can leave `next_` misaligned.
    char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(align - 1));
    if (static_cast<size_t>(end_ - p) < size) p = grow(size, align);
    next_ = p + size;
    return p;
  }
  // Reserves the region on first use; fails (out of memory) when it is full.
  char* grow(size_t size, size_t align);

  // Maps a region of `size` bytes, or less down to `least` where the
  // system will not give that much; false when even `least` fails.
  bool reserve(size_t size, size_t least);

  // The most tree bytes a token has been seen to need is about 36 (a tiny
  // file of nested generic types); this leaves room to spare.
  static constexpr size_t kBytesPerToken = 64;
  // The least region reserved under an address-space limit.
  static constexpr size_t kLeastReserve = size_t{1} << 20;
  static constexpr size_t kAlign = 16;
  // Bytes kept backed across resets.
  static constexpr size_t kKeep = size_t{4} << 20;

  char* base_ = nullptr;
  size_t reserved_ = 0;
  char* next_ = nullptr;
  char* end_ = nullptr;
  // The highest `next_` since the last reset.
  char* high_ = nullptr;
  // Whether the region was sized under an address-space limit.
  bool limited_ = false;
};

}  // namespace rscan::syntax
