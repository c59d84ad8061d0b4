// The scan of one source file: what its items define, what its `use`
// declarations import, and every path it mentions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan/records.h"

namespace rscan {

// The record of one walk. Lists are only appended to, in walk order.
struct Scan {
  std::vector<ExcludedRange> excluded;
  std::vector<std::string> definitions;
  std::vector<ImportPair> import_pairs;
  std::vector<PathRecord> paths;
};

// Parses `source` (a whole file) and walks it with `scan`, whose `excluded`
// is already set. Returns false with the parser's message in `error` when the
// source is not accepted; the lists may then hold partial results.
[[nodiscard]] bool scan_source(std::string_view source, Scan& scan, std::string& error);

}  // namespace rscan
