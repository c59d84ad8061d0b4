// Stack room for the recursive-descent parser.
//
// Real code nests a few dozen levels, generated code can nest a hundred
// thousand. The parser recurses once per level, so a deep source needs far
// more stack than a thread has. A parse that might need more than the
// calling thread can spare runs instead on a region of its own: address
// space reserved once per thread, memory committed by the kernel only as the
// parse touches it and handed back after a deep parse. Switching to it costs
// a few hundred nanoseconds, so small sources, whose depth is bounded by
// their token count, are parsed on the caller's stack.
#pragma once

#include <cstddef>

namespace rscan::syntax {

// Where the parse may grow down to: it starts at `top` and may use `budget`
// bytes below it, leaving room for the frames of the deepest grammar
// function and for runtime libraries.
struct StackRoom {
  const char* top = nullptr;
  size_t budget = 0;
};

// Runs `fn(arg, room)` with room for a parse of `token_count` tokens: on the
// calling thread's stack when any nesting those tokens can form fits there,
// otherwise on this thread's parse stack. `fn` returns the lowest address
// its grammar frames reached (or nullptr if it cannot tell), so that only
// the region's pages a deep parse touched are handed back after it. An
// exception thrown by `fn` is passed on to the caller.
void run_with_stack_room(size_t token_count, const char* (*fn)(void* arg, StackRoom room), void* arg);

// The size of the parse stack region, and the most stack a token's worth of
// nesting is assumed to take on the caller's stack.
size_t parse_stack_size();
size_t max_bytes_per_token();

// The address sanitizer's marks on frames an exception unwinds. It clears
// them itself when the exception is thrown, but only where at most 64 MiB
// of stack lie above the throw: on the parse stack a deeper throw leaves
// them behind, and a parse that catches its own errors and goes on
// (recovery) would meet them again. So every throw of a parse error first
// notes where the stack is (note_throw_point), and a handler that goes on
// clears everything from there up to its own frame
// (clear_unwound_frames). When a parse on the parse stack ends, the whole
// region is cleared, so that nothing unwound there outlives it. Without
// the sanitizer these cost nothing.
#if defined(__SANITIZE_ADDRESS__)
#define RSCAN_PARSE_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RSCAN_PARSE_STACK_ASAN 1
#endif
#endif
#if RSCAN_PARSE_STACK_ASAN
void note_throw_point();
void clear_unwound_frames(const char* handler_frame);
#else
inline void note_throw_point() {}
inline void clear_unwound_frames(const char*) {}
#endif

}  // namespace rscan::syntax
