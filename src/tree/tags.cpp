#include "tree/tags.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "rscan/rscan.h"
#include "tree/output.h"

namespace rscan::tree {

namespace {

// A line with its first 8 bytes as a big-endian number (shorter lines padded
// with zeros), so that most comparisons are of one number, in byte order.
struct SortKey {
  uint64_t prefix;
  std::string_view line;
};

bool operator<(const SortKey& a, const SortKey& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return a.line < b.line;
}

SortKey key_of(std::string_view line) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < line.size() ? static_cast<unsigned char>(line[i]) : 0u);
  }
  return {prefix, line};
}

// Sorts `keys` on up to `threads` threads: each sorts a part, then the parts
// are merged pairwise.
void sort_keys(std::vector<SortKey>& keys, unsigned threads) {
  const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, keys.size() / 65536));
  if (parts == 1) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<size_t> bounds;
  for (size_t p = 0; p <= parts; ++p) bounds.push_back(keys.size() * p / parts);
  std::vector<std::thread> workers;
  for (size_t p = 0; p < parts; ++p) {
    workers.emplace_back([&keys, &bounds, p] {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
                keys.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]));
    });
  }
  for (std::thread& w : workers) w.join();
  for (size_t width = 1; width < parts; width *= 2) {
    for (size_t p = 0; p + width < parts; p += 2 * width) {
      const auto at = [&](size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(bounds[i]); };
      std::inplace_merge(at(p), at(p + width), at(std::min(parts, p + 2 * width)));
    }
  }
}

}  // namespace

void write_tags_file(std::string_view lines, std::vector<std::string>& errors, unsigned threads, OutputWriter& out) {
  std::vector<SortKey> tags;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    // Every record ends its lines; a fragment without a line feed cannot
    // come, and would be no tag.
    if (end == std::string_view::npos) break;
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 1);
    if (line.empty()) continue;
    if (line.starts_with(kTagErrorMarker)) {
      std::string problem(line.substr(kTagErrorMarker.size()));
      if (const size_t tab = problem.find('\t'); tab != std::string::npos) problem.replace(tab, 1, ": ");
      errors.push_back(std::move(problem));
      continue;
    }
    tags.push_back(key_of(line));
  }
  // Byte order of the whole lines: by name first, as a tab sorts before
  // every character of a name.
  sort_keys(tags, threads);
  std::string header =
      "!_TAG_FILE_FORMAT\t2\t/extended format; --format=1 will not append ;\" to lines/\n"
      "!_TAG_FILE_SORTED\t1\t/0=unsorted, 1=sorted, 2=foldcase/\n";
  // The kinds, one line per letter, sorted as the rest.
  std::vector<std::string> kinds;
  for (int k = 1; rscan_symbol_kind_letter(k) != 0; ++k) {
    std::string line = "!_TAG_KIND_DESCRIPTION!Rust\t";
    line.push_back(rscan_symbol_kind_letter(k));
    line.append(",").append(rscan_symbol_kind_tag_name(k)).append("\t/").append(rscan_symbol_kind_tag_name(k));
    line.append("/\n");
    if (std::find(kinds.begin(), kinds.end(), line) == kinds.end()) kinds.push_back(std::move(line));
  }
  std::sort(kinds.begin(), kinds.end());
  for (const std::string& line : kinds) header.append(line);
  header.append(
      "!_TAG_OUTPUT_EXCMD\tnumber\t/number, pattern, mixed, or combineV2/\n"
      "!_TAG_OUTPUT_FILESEP\tslash\t/slash or backslash/\n"
      "!_TAG_OUTPUT_MODE\tu-ctags\t/u-ctags or e-ctags/\n"
      "!_TAG_PROGRAM_NAME\trscan-tree\t//\n"
      "!_TAG_PROGRAM_VERSION\t");
  header.append(rscan_version());
  header.append("\t//\n");
  out.write(header);
  // Each line with its line feed, which follows it in `lines`.
  for (const SortKey& t : tags) out.write(std::string_view(t.line.data(), t.line.size() + 1));
}

}  // namespace rscan::tree
