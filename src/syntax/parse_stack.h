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

}  // namespace rscan::syntax
