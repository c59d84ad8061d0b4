// Fuzz target: any bytes as a Rust source file. Scanning must not crash,
// hang, leak or overflow the stack, and the invariants of
// scan_invariants.h must hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main_stream.h"
#include "scan_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  // The request loop only ever hands over valid UTF-8.
  if (!rscan::is_valid_utf8(source)) return 0;
  const std::string violation = rscan::testing::scan_invariant_violation(source);
  if (!violation.empty()) {
    std::fprintf(stderr, "%s\n", violation.c_str());
    std::abort();
  }
  return 0;
}
