// The global allocation functions. They allocate with malloc and, when it
// fails, write "rscan: out of memory: failed to allocate N bytes" to standard
// error and abort: running out of memory ends the process at once. The
// nothrow forms return null instead, as their callers ask.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Writes the diagnostic without allocating and aborts.
[[noreturn]] void out_of_memory(std::size_t size) {
  char text[96];
  constexpr char prefix[] = "rscan: out of memory: failed to allocate ";
  constexpr char suffix[] = " bytes\n";
  std::size_t length = 0;
  for (char c : prefix) {
    if (c != '\0') text[length++] = c;
  }
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (count > 0) text[length++] = digits[--count];
  for (char c : suffix) {
    if (c != '\0') text[length++] = c;
  }
  // Nothing more can be done if the diagnostic cannot be written.
  [[maybe_unused]] const ssize_t written = write(2, text, length);
  std::abort();
}

void* allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, align, size != 0 ? size : 1) != 0) return nullptr;
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) out_of_memory(size);
  return p;
}

void* operator new[](std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) out_of_memory(size);
  return p;
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  void* p = allocate_aligned(size, alignment);
  if (p == nullptr) out_of_memory(size);
  return p;
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  void* p = allocate_aligned(size, alignment);
  if (p == nullptr) out_of_memory(size);
  return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
