// Large buffers straight from the kernel, for the request-sized buffers of
// one large request (the line, the tree).
//
// They grow by remapping instead of copying, and only the pages a request
// touches count towards its memory, so a buffer may be mapped larger than
// it will be filled. They do not ask for transparent huge pages: on this
// kind of virtual machine a huge page is often memory the host has not
// backed yet, and a request that faulted in 2 MiB pages took from 0.8 to
// 2.5 times as long as one with 4 KiB pages, run to run.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "syntax/thread_sanitizer.h"

namespace rscan::syntax {

// The system's page size, asked once.
inline size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// `bytes` rounded up to whole pages.
inline size_t whole_pages(size_t bytes) { return (bytes + page_size() - 1) / page_size() * page_size(); }

// What pages_exhausted throws on a thread that has asked for it (see
// ThrowWhenExhausted): the size of the request that failed.
class PagesExhausted : public std::bad_alloc {
 public:
  explicit PagesExhausted(size_t size) noexcept : size_(size) {}
  const char* what() const noexcept override { return "out of memory"; }
  size_t size() const noexcept { return size_; }

 private:
  size_t size_;
};

// Whether pages_exhausted throws on this thread instead of aborting.
inline thread_local bool exhaustion_throws = false;

// Makes pages_exhausted throw PagesExhausted on this thread for as long as
// it lives, for a caller that answers running out of memory as an error
// (the library). Every buffer that calls pages_exhausted is left as it was
// before the request that failed, so it can serve the thread's next one.
class ThrowWhenExhausted {
 public:
  ThrowWhenExhausted() noexcept : outer_(exhaustion_throws) { exhaustion_throws = true; }
  ThrowWhenExhausted(const ThrowWhenExhausted&) = delete;
  ThrowWhenExhausted& operator=(const ThrowWhenExhausted&) = delete;
  ~ThrowWhenExhausted() { exhaustion_throws = outer_; }

 private:
  bool outer_;
};

// Running out of address space is running out of memory: writes
// "rscan: out of memory: failed to allocate N bytes" and aborts, like the
// global allocation functions of the filter; or, where the thread has asked
// for it, throws PagesExhausted.
[[noreturn, gnu::cold, gnu::noinline]] inline void pages_exhausted(size_t size) {
  if (exhaustion_throws) throw PagesExhausted(size);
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

// True when the process runs under a limit on its address space
// (`ulimit -v`): reservations must then be sized to what they will hold,
// since mapped but untouched pages count against the limit too.
inline bool address_space_limited() {
  rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Maps `size` bytes of zeroed, lazily backed memory; null when the address
// space has no room for them.
inline void* try_map_pages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// As try_map_pages, running out of address space being out of memory.
inline void* map_pages(size_t size) {
  void* p = try_map_pages(size);
  if (p == nullptr) pages_exhausted(size);
  return p;
}

// Grows (or shrinks) a mapping made by map_pages, keeping its contents
// without copying them.
inline void* remap_pages(void* data, size_t old_size, size_t new_size) {
#if RSCAN_TSAN
  // The thread sanitizer follows mmap and munmap but not mremap: it would
  // keep the history of the pages the kernel moved away, and take the next
  // thread given those addresses for one racing with this one. Its builds
  // copy instead.
  void* p = map_pages(new_size);
  std::memcpy(p, data, old_size < new_size ? old_size : new_size);
  munmap(data, old_size);
#else
  void* p = mremap(data, old_size, new_size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) pages_exhausted(new_size);
#endif
  return p;
}

// Maps `wanted` bytes, or at least `least` when that much cannot be had
// (under an address-space limit); sets `size` to what was mapped.
inline void* map_pages_at_least(size_t wanted, size_t least, size_t& size) {
  if (wanted > least) {
    if (void* p = try_map_pages(wanted)) {
      size = wanted;
      return p;
    }
  }
  size = least;
  return map_pages(least);
}

// Grows a mapping to `wanted` bytes, or at least to `least`; sets `size` to
// its new size.
inline void* remap_pages_at_least(void* data, size_t old_size, size_t wanted, size_t least, size_t& size) {
#if RSCAN_TSAN
  // A copy the thread sanitizer can follow, as in remap_pages.
  void* p = map_pages_at_least(wanted, least, size);
  std::memcpy(p, data, old_size < size ? old_size : size);
  munmap(data, old_size);
  return p;
#else
  if (wanted > least) {
    void* p = mremap(data, old_size, wanted, MREMAP_MAYMOVE);
    if (p != MAP_FAILED) {
      size = wanted;
      return p;
    }
  }
  size = least;
  return remap_pages(data, old_size, least);
#endif
}

inline void unmap_pages(void* data, size_t size) {
  if (data != nullptr) munmap(data, size);
}

}  // namespace rscan::syntax
