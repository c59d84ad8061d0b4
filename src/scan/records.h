// The records a scan produces and the request and reply that carry them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rscan {

// Lines `first` to `last` of the source, both inclusive. A range whose first
// is greater than its last matches nothing.
struct ExcludedRange {
  uint64_t first;
  uint64_t last;
};

// One name a `use` declaration brings into scope.
struct ImportPair {
  std::string local_name;
  std::string full_path;
};

// One path the source mentions, with the line it begins on.
struct PathRecord {
  uint64_t line;
  std::string text;
};

struct Request {
  std::vector<ExcludedRange> excluded;
  std::string source;
};

struct Reply {
  std::vector<std::string> definitions;
  std::vector<ImportPair> imports;
  std::vector<PathRecord> paths;
};

}  // namespace rscan
