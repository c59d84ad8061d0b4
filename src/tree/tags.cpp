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

// The tag lines and errors of one stretch of the run's lines.
struct Part {
  std::vector<SortKey> keys;
  std::vector<std::string> errors;
  // How many lines begin with each byte.
  std::vector<size_t> first_bytes = std::vector<size_t>(256);
};

void read_part(std::string_view lines, Part& part) {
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
      part.errors.push_back(std::move(problem));
      continue;
    }
    part.keys.push_back(key_of(line));
    ++part.first_bytes[static_cast<unsigned char>(line[0])];
  }
}

// Runs `work(i)` for i in [0, n) on a thread each (the last on the calling
// thread).
template <typename Work>
void on_threads(size_t n, Work work) {
  std::vector<std::thread> workers;
  for (size_t i = 0; i + 1 < n; ++i) workers.emplace_back([&work, i] { work(i); });
  if (n > 0) work(n - 1);
  for (std::thread& w : workers) w.join();
}

}  // namespace

void write_tags_file(std::string_view lines, std::vector<std::string>& errors, unsigned threads, OutputWriter& out) {
  // A bucket sort on the run's threads: each thread reads one stretch of
  // the lines into keys; the lines are then shared out by their first byte
  // into as many groups, of about equal size, each sorted by a thread of
  // its own; the groups, in the order of their bytes, are the sorted file.
  const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, lines.size() / (size_t{1} << 20)));
  std::vector<std::string_view> stretches;
  size_t begin = 0;
  for (size_t p = 0; p < parts; ++p) {
    size_t end = p + 1 == parts ? lines.size() : std::max(begin, lines.size() * (p + 1) / parts);
    if (end < lines.size()) {
      const size_t lf = lines.find('\n', end);
      end = lf == std::string_view::npos ? lines.size() : lf + 1;
    }
    stretches.push_back(lines.substr(begin, end - begin));
    begin = end;
  }
  std::vector<Part> read(parts);
  on_threads(parts, [&](size_t p) { read_part(stretches[p], read[p]); });
  size_t total = 0;
  std::vector<size_t> first_bytes(256);
  for (const Part& part : read) {
    for (size_t b = 0; b < 256; ++b) first_bytes[b] += part.first_bytes[b];
    total += part.keys.size();
    errors.insert(errors.end(), part.errors.begin(), part.errors.end());
  }
  // Group g holds the lines whose first byte is in [bounds[g], bounds[g+1]).
  std::vector<size_t> bounds{0};
  size_t so_far = 0;
  for (size_t b = 0; b < 256; ++b) {
    so_far += first_bytes[b];
    if (bounds.size() < parts && so_far * parts >= total * bounds.size() && so_far < total) bounds.push_back(b + 1);
  }
  bounds.push_back(256);
  const size_t groups = bounds.size() - 1;
  std::vector<std::vector<SortKey>> sorted(groups);
  on_threads(groups, [&](size_t g) {
    std::vector<SortKey>& keys = sorted[g];
    size_t size = 0;
    for (size_t b = bounds[g]; b < bounds[g + 1]; ++b) size += first_bytes[b];
    keys.reserve(size);
    for (const Part& part : read) {
      for (const SortKey& k : part.keys) {
        const size_t first = k.prefix >> 56;
        if (first >= bounds[g] && first < bounds[g + 1]) keys.push_back(k);
      }
    }
    std::sort(keys.begin(), keys.end());
  });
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
  for (const std::vector<SortKey>& group : sorted) {
    for (const SortKey& t : group) out.write(std::string_view(t.line.data(), t.line.size() + 1));
  }
}

}  // namespace rscan::tree
