// Large buffers straight from the kernel, for the request-sized buffers of
// one large request (the line, the tokens, the tree).
//
// A fresh 4 KiB page costs a fault when first touched, which dominates the
// cost of a large request; these buffers ask for transparent huge pages
// (2 MiB each, one fault) and grow by remapping instead of copying. Only
// the pages a request touches count towards its memory, so a buffer may be
// mapped larger than it will be filled.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace rscan::syntax {

inline constexpr size_t kHugePage = size_t{2} << 20;
// Only buffers this large ask for huge pages: a buffer's last huge page may
// be mostly unused, which matters little beside 16 MiB.
inline constexpr size_t kHugeBuffer = size_t{16} << 20;

// Asks for huge pages on the 2 MiB-aligned part of [data, data + size).
// Harmless where the kernel has none.
inline void advise_huge_pages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size < kHugeBuffer) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Running out of address space is running out of memory: writes
// "rscan: out of memory: failed to allocate N bytes" and aborts, like the
// global allocation functions.
[[noreturn, gnu::cold, gnu::noinline]] inline void pages_exhausted(size_t size) {
  char text[80] = "rscan: out of memory: failed to allocate ";
  size_t length = 41;
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (count > 0) text[length++] = digits[--count];
  for (const char* s = " bytes\n"; *s != '\0'; ++s) text[length++] = *s;
  [[maybe_unused]] const ssize_t written = write(2, text, length);
  std::abort();
}

// Maps `size` bytes of zeroed, lazily backed memory, asking for huge pages.
inline void* map_pages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) pages_exhausted(size);
  advise_huge_pages(p, size);
  return p;
}

// Grows (or shrinks) a mapping made by map_pages, keeping its contents
// without copying them.
inline void* remap_pages(void* data, size_t old_size, size_t new_size) {
  void* p = mremap(data, old_size, new_size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) pages_exhausted(new_size);
  advise_huge_pages(p, new_size);
  return p;
}

inline void unmap_pages(void* data, size_t size) {
  if (data != nullptr) munmap(data, size);
}

}  // namespace rscan::syntax
