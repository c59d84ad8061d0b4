// What must hold for any source rscan scans, checked by the fuzz targets and
// the mutation sweep: the scan ends with a result or one message, an accepted
// source gives line numbers within the text and outside the excluded ranges,
// and the same source gives the same result every time. Returns a
// description of the first violation, or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/scan.h"
#include "wire/lines.h"

namespace rscan::testing {

inline std::string scan_invariant_violation(std::string_view source) {
  Scan scan;
  scan.excluded = {{2, 3}, {9, 1}};
  std::string error;
  const bool accepted = scan_source(source, scan, error);
  if (!accepted) {
    if (error.empty()) return "rejected without a message";
    if (error.find('\n') != std::string::npos) return "a message of more than one line: " + error;
  } else {
    uint64_t lines = 1;
    for (char c : source) lines += c == '\n';
    for (const PathRecord& p : scan.paths) {
      if (p.line < 1 || p.line > lines) return "path " + p.text + " on line " + std::to_string(p.line);
      if (p.line >= 2 && p.line <= 3) return "path " + p.text + " on an excluded line";
      if (p.text.empty()) return "an empty path";
    }
  }
  Scan again;
  again.excluded = scan.excluded;
  std::string error_again;
  if (scan_source(source, again, error_again) != accepted || error_again != error ||
      again.paths.size() != scan.paths.size() || again.definitions != scan.definitions ||
      again.import_pairs.size() != scan.import_pairs.size()) {
    return "a second scan differs";
  }
  return "";
}

// The body of the fuzz targets over sources: checks the invariants on valid
// UTF-8 (all the request loop ever hands over) and aborts on a violation.
inline int check_scan_invariants(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(source)) return 0;
  const std::string violation = scan_invariant_violation(source);
  if (!violation.empty()) {
    std::fprintf(stderr, "%s\n", violation.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace rscan::testing
