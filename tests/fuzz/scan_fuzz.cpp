// Fuzz target: any bytes as a Rust source file. Scanning must not crash,
// hang, leak or overflow the stack; an accepted source must give line
// numbers within the text, and the same source must give the same reply
// every time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main_stream.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  // The request loop only ever hands over valid UTF-8.
  if (!rscan::is_valid_utf8(source)) return 0;
  rscan::Scan scan;
  scan.excluded = {{2, 3}, {9, 1}};
  std::string error;
  if (!rscan::scan_source(source, scan, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  uint64_t lines = 1;
  for (char c : source) lines += c == '\n';
  for (const rscan::PathRecord& p : scan.paths) {
    if (p.line < 1 || p.line > lines || (p.line >= 2 && p.line <= 3) || p.text.empty()) std::abort();
  }
  rscan::Scan again;
  again.excluded = scan.excluded;
  if (!rscan::scan_source(source, again, error) || again.paths.size() != scan.paths.size() ||
      again.definitions != scan.definitions) {
    std::abort();
  }
  return 0;
}
