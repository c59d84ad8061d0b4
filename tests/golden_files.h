// The golden files of tests/golden: `ok/NAME.rs` sources with their
// `NAME.reply` (and optional `NAME.excluded`), and `fail/NAME.rs` sources
// that must be rejected. Shared by the tests that read them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace golden {

inline const std::filesystem::path dir = std::filesystem::path(RSCAN_SOURCE_DIR) / "tests" / "golden";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The `.rs` files of `kind` ("ok" or "fail") under `base`, sorted so that
// runs repeat.
inline std::vector<std::filesystem::path> sources(const std::string& kind, const std::filesystem::path& base = dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(base / kind)) {
    if (e.path().extension() == ".rs") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// `text` as a JSON string: `"`, `\` and control characters escaped, every
// other byte as it is (so bytes that are not UTF-8 reach rscan too).
inline std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace golden
