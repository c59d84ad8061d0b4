// Fuzzes the ignore engine's patterns: an ignore file's text, then paths
// (after the first two NUL bytes, one per NUL, a path ending in '/' asked
// as a directory). Every verdict must be the one found the slow way (each
// pattern's automaton in turn), so that no lookup or shortcut changes an
// answer; -g globs made of the same lines must not crash either.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tree/ignore.h"
#include "tree/ignore_internal.h"

namespace {

// A path as the walker gives one: no empty component, no leading '/'.
bool is_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  return path.find("//") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find(std::string_view("\0\0", 2));
  const std::string_view text = input.substr(0, split);
  std::string_view rest = split == std::string_view::npos ? std::string_view() : input.substr(split + 2);

  const rscan::tree::IgnoreFile file = rscan::tree::IgnoreFile::parse(text);
  rscan::tree::GlobSet globs;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    globs.add(text.substr(start, end - start));
    start = end + 1;
  }

  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    std::string_view path = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    bool is_dir = false;
    if (!path.empty() && path.back() == '/') {
      is_dir = true;
      path.remove_suffix(1);
    }
    if (!is_relative_path(path)) continue;
    if (file.match(path, is_dir) != file.compiled().reference_match(path, is_dir)) std::abort();
    globs.match(path, is_dir);
  }
  return 0;
}
