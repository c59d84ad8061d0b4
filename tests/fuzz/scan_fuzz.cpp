// Fuzz target: any bytes as a Rust source file. Scanning must not crash,
// hang, leak or overflow the stack, and the invariants of
// scan_invariants.h must hold.
#include <cstddef>
#include <cstdint>

#include "scan_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rscan::testing::check_scan_invariants(data, size);
}
