// Stack room for the parser: the caller's stack for small sources, a region
// of its own per thread for large ones (see parse_stack.h).
#include "syntax/parse_stack.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "syntax/pages.h"
#include "syntax/thread_sanitizer.h"

#if defined(__SANITIZE_ADDRESS__)
#define RSCAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RSCAN_ASAN 1
#endif
#endif
#if RSCAN_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace rscan::syntax {

namespace {

#if RSCAN_ASAN
// The sanitizer's frames are four to eight times larger.
constexpr size_t kFrameScale = 8;
#else
constexpr size_t kFrameScale = 1;
#endif

// Address space reserved for the parse stack of each thread that parses a
// large source; only the pages a parse touches are ever committed. The
// deepest kind of nesting per byte of stack, generic types inside `dyn`
// bounds, takes about 1.2 KB a level in a release build, so this answers
// over 200,000 levels of any kind (about 580,000 nested blocks).
constexpr size_t kRegionSize = (size_t{256} << 20) * kFrameScale;

// Kept free below the deepest parse frame for the frames the deepest grammar
// function still calls (error messages, the arena, runtime libraries).
constexpr size_t kReserve = (size_t{256} << 10) * kFrameScale;

// After a parse on the region, memory it touched beyond this much is given
// back, so that one deep request does not pin its stack for the rest of the
// run.
constexpr size_t kKeepCommitted = size_t{1} << 20;

// The most stack a token's worth of nesting can take, with a wide margin: the
// most measured is about 470 bytes for each `{` of nested blocks in a
// release build.
constexpr size_t kBytesPerToken = size_t{2048} * kFrameScale;

// Sources of at most this many tokens may be parsed on the caller's stack.
constexpr size_t kMaxDirectTokens = 4096;

// The part of the calling thread's stack a parse may use, found once per
// thread: from the current frame down to the lowest address of the stack.
struct ThreadStack {
  bool known = false;
  const char* low = nullptr;
};

// The lowest address the main thread's stack may grow down to, or null
// when it cannot be told. (The C library's pthread_getattr_np reads
// /proc/self/maps for it: a file the filter's sandbox does not let it open,
// and a read at every start.) The kernel maps the stack so that the
// program's file name (AT_EXECFN) ends just below its top, and lets it grow
// down to its size limit from there. An unlimited stack counts as 16 MiB,
// more than any parse on it may take.
const char* main_stack_low(const char* here) {
  const auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  rlimit limit;
  if (name == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0) return nullptr;
  const uintptr_t top = (reinterpret_cast<uintptr_t>(name) + strlen(name) + 1 + sizeof(void*) + page_size() - 1) /
                        page_size() * page_size();
  const size_t most = size_t{16} << 20;
  const size_t size = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most ? most : limit.rlim_cur;
  const uintptr_t low = top - size / page_size() * page_size();
  // Elsewhere (a program loaded by another, such as valgrind) the frame is
  // not on such a stack.
  const uintptr_t frame = reinterpret_cast<uintptr_t>(here);
  if (size < page_size() || top < size || frame >= top || frame <= low) return nullptr;
  return reinterpret_cast<const char*>(low);
}

const char* thread_stack_low() {
  thread_local ThreadStack stack;
  if (!stack.known) {
    stack.known = true;
    if (getpid() == gettid()) {
      stack.low = main_stack_low(static_cast<const char*>(__builtin_frame_address(0)));
      if (stack.low != nullptr) return stack.low;
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) stack.low = static_cast<const char*>(addr);
      pthread_attr_destroy(&attr);
    }
  }
  return stack.low;
}

// The least region reserved: room for a few thousand levels of nesting.
constexpr size_t kLeastRegion = kReserve + (size_t{1} << 20) * kFrameScale;

// This thread's parse stack region; the lowest page is a guard page.
struct Region {
  char* base = nullptr;
  size_t size = 0;
  // Sized under an address-space limit.
  bool limited = false;
#if RSCAN_TSAN
  // The thread sanitizer's view of the region: a fiber of its own, with its
  // own record of calls, which the thread switches to and back from. It
  // outlives the memory, which may be reserved anew.
  void* fiber = nullptr;
#endif

  ~Region() {
    release();
#if RSCAN_TSAN
    if (fiber) __tsan_destroy_fiber(fiber);
#endif
  }
  void release() {
    if (base) munmap(base, size);
    base = nullptr;
    size = 0;
  }
  // Makes the region ready for a parse of `token_count` tokens. Without an
  // address-space limit it is reserved whole, once. Under one, it is sized
  // to what so many tokens can nest, reserved anew when a larger parse
  // comes, and smaller where the limit will not give that much: a deeper
  // parse is then refused as nesting too deep. False when not even the
  // least useful region can be had.
  bool reserve(size_t token_count) {
#if RSCAN_TSAN
    if (!fiber) fiber = __tsan_create_fiber(0);
#endif
    size_t wanted = kRegionSize;
    limited = address_space_limited();
    if (limited) {
      const size_t need = kReserve + token_count * kBytesPerToken;
      wanted = std::max(kLeastRegion, whole_pages(std::min(kRegionSize, need)));
    } else if (base && size < kRegionSize) {
      // Reserved under a limit that has since been lifted.
      release();
    }
    if (base && size >= wanted) return true;
    release();
    // Where the limit will not give all that is wanted, a quarter less is
    // tried each time; of the most it gives, a quarter is left for the
    // tree and the rest of the parse.
    for (size_t bytes = wanted;; bytes = std::max(whole_pages(bytes / 4 * 3), kLeastRegion)) {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p != MAP_FAILED) {
        if (bytes < wanted && bytes > kLeastRegion) {
          const size_t kept = std::max(whole_pages(bytes / 4 * 3), kLeastRegion);
          munmap(static_cast<char*>(p) + kept, bytes - kept);
          bytes = kept;
        }
        base = static_cast<char*>(p);
        size = bytes;
        mprotect(base, page_size(), PROT_NONE);
        return true;
      }
      if (bytes == kLeastRegion) return false;
    }
  }
};

// One run of a function on the region, shared between the two contexts.
struct Switch {
  const char* (*fn)(void*, StackRoom);
  void* arg;
  StackRoom room;
  const char* lowest = nullptr;
  std::exception_ptr error;
  ucontext_t caller;
  ucontext_t callee;
#if RSCAN_ASAN
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
#endif
#if RSCAN_TSAN
  void* caller_fiber = nullptr;
#endif
};

thread_local Switch* current_switch = nullptr;

#if RSCAN_ASAN
// Where the stack was at the last throw of a parse error on this thread:
// the frame of note_throw_point, below every frame the throw unwinds.
thread_local const char* throw_point = nullptr;
#endif

void region_entry() {
  Switch* s = current_switch;
#if RSCAN_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  try {
    s->lowest = s->fn(s->arg, s->room);
  } catch (...) {
    s->error = std::current_exception();
  }
#if RSCAN_ASAN
  // This context ends here: returning resumes the caller through uc_link.
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
#if RSCAN_TSAN
  // Back on the caller's fiber before this function returns; the build
  // leaves this file's functions out of the sanitizer's record of calls, so
  // the entry is not recorded on one fiber and the exit on the other.
  __tsan_switch_to_fiber(s->caller_fiber, 0);
#endif
}

}  // namespace

#if RSCAN_ASAN
[[gnu::noinline]] void note_throw_point() {
  throw_point = static_cast<const char*>(__builtin_frame_address(0));
  // Keeps the call from being turned into a jump, which would put this
  // frame where the caller's is.
  asm volatile("" ::: "memory");
}

void clear_unwound_frames(const char* handler_frame) {
  const char* low = throw_point;
  throw_point = nullptr;
  if (low == nullptr || low >= handler_frame) return;
  __asan_unpoison_memory_region(low, static_cast<size_t>(handler_frame - low));
}
#endif

size_t parse_stack_size() { return kRegionSize; }

size_t max_bytes_per_token() { return kBytesPerToken; }

void run_with_stack_room(size_t token_count, const char* (*fn)(void* arg, StackRoom room), void* arg) {
  // Nesting never goes deeper than the number of tokens.
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  const char* low = thread_stack_low();
  if (low && here > low && token_count <= kMaxDirectTokens) {
    const size_t room = static_cast<size_t>(here - low);
    if (room > kReserve && token_count < (room - kReserve) / kBytesPerToken) {
      fn(arg, StackRoom{here, room - kReserve});
      return;
    }
  }

  thread_local Region region;
  // Without address space even for the least region, memory has run out.
  // (The caller's stack is no way out: under an address-space limit it may
  // not be able to grow either, and would fault.)
  if (!region.reserve(token_count)) pages_exhausted(kLeastRegion);
  Switch s{};
  s.fn = fn;
  s.arg = arg;
  char* top = region.base + region.size;
  s.room = StackRoom{top, region.size - kReserve};
  if (getcontext(&s.callee) != 0) std::abort();
  s.callee.uc_stack.ss_sp = region.base;
  s.callee.uc_stack.ss_size = region.size;
  s.callee.uc_link = &s.caller;
  makecontext(&s.callee, region_entry, 0);
  Switch* outer = current_switch;
  current_switch = &s;
#if RSCAN_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, region.base, region.size);
#endif
#if RSCAN_TSAN
  // Switching both ways orders the caller's writes before the parse and
  // the parse's before the caller's reads, as on one thread.
  s.caller_fiber = __tsan_get_current_fiber();
#endif
  // getcontext returns a second time when the region's context ends and
  // resumes the caller through uc_link. (Used in place of swapcontext, which
  // the address sanitizer warns about even when switches are announced.)
  volatile bool started = false;
  if (getcontext(&s.caller) != 0) std::abort();
  if (!started) {
    started = true;
#if RSCAN_TSAN
    __tsan_switch_to_fiber(region.fiber, 0);
#endif
    setcontext(&s.callee);
    std::abort();
  }
#if RSCAN_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
  // No frame lives on the region now: marks that unwound frames left there
  // (from a throw too deep for the sanitizer to clear) go with it. The
  // sanitizer clears a range this large by mapping its shadow afresh.
  __asan_unpoison_memory_region(region.base, region.size);
  throw_point = nullptr;
#endif
  current_switch = outer;

  // Hand back what a deep parse touched beyond the first megabyte: from
  // its deepest grammar frame, less the reserve its callees may have used,
  // up to the kept part. Most parses on the region stay within that part
  // and skip the call. (When the depth is not known, the whole region.)
  const size_t page = page_size();
  const size_t keep = whole_pages(kKeepCommitted);
  char* const kept = top - keep;
  char* touched = region.base + page;
  if (s.lowest != nullptr && static_cast<size_t>(s.lowest - touched) > kReserve) {
    touched = region.base + static_cast<size_t>(s.lowest - kReserve - region.base) / page * page;
  }
  if (touched < kept) madvise(touched, static_cast<size_t>(kept - touched), MADV_DONTNEED);
  // Under an address-space limit, a region reserved for a large parse is
  // given back whole, so that the requests after it have the room.
  if (region.limited && region.size > 2 * kLeastRegion) region.release();

  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace rscan::syntax
