// Fuzz target over sources in the middle of an edit: libFuzzer's inputs are
// Rust files (seed it with real ones), and its mutations are the token edits
// of mutate.h, so every input stays close to real code. Each input must keep
// the invariants of scan_invariants.h.
//
//   build-fuzz/tests/fuzz/mutant_fuzz -max_len=65536 -timeout=10 CORPUS SEEDS
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mutate.h"
#include "scan_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rscan::testing::check_scan_invariants(data, size);
}

// One to three token edits of the current input.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  using rscan::testing::Edit;
  rscan::testing::Random random{seed};
  std::string source(reinterpret_cast<const char*>(data), size);
  const size_t edits = 1 + random.below(3);
  for (size_t i = 0; i < edits; ++i) {
    const auto tokens = rscan::testing::token_extents(source);
    const auto edit = static_cast<Edit>(random.below(static_cast<size_t>(Edit::count)));
    source = rscan::testing::mutate(source, tokens, edit, random.below(tokens.size() + 1), random);
  }
  if (source.size() > max_size) source.resize(max_size);
  std::memcpy(data, source.data(), source.size());
  return source.size();
}
