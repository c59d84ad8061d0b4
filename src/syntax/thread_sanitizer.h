// Whether this build is checked by ThreadSanitizer: RSCAN_TSAN is 1 when it
// is and 0 otherwise. Code that the sanitizer cannot follow by itself (a
// switch of stacks, a mapping moved by the kernel) tells it what happened,
// in such builds only.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define RSCAN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RSCAN_TSAN 1
#endif
#endif
#ifndef RSCAN_TSAN
#define RSCAN_TSAN 0
#endif

#if RSCAN_TSAN
#include <sanitizer/tsan_interface.h>
#endif
