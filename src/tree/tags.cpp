#include "tree/tags.h"

#include <algorithm>

#include "rscan/rscan.h"

namespace rscan::tree {

std::string make_tags_file(std::string_view lines, std::vector<std::string>& errors) {
  std::vector<std::string_view> tags;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line.empty()) continue;
    if (line.starts_with(kTagErrorMarker)) {
      std::string problem(line.substr(kTagErrorMarker.size()));
      if (const size_t tab = problem.find('\t'); tab != std::string::npos) problem.replace(tab, 1, ": ");
      errors.push_back(std::move(problem));
      continue;
    }
    tags.push_back(line);
  }
  // Byte order of the whole lines: by name first, as a tab sorts before
  // every character of a name.
  std::sort(tags.begin(), tags.end());
  std::string out =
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
  for (const std::string& line : kinds) out.append(line);
  out.append(
      "!_TAG_OUTPUT_EXCMD\tnumber\t/number, pattern, mixed, or combineV2/\n"
      "!_TAG_OUTPUT_FILESEP\tslash\t/slash or backslash/\n"
      "!_TAG_OUTPUT_MODE\tu-ctags\t/u-ctags or e-ctags/\n"
      "!_TAG_PROGRAM_NAME\trscan-tree\t//\n"
      "!_TAG_PROGRAM_VERSION\t");
  out.append(rscan_version());
  out.append("\t//\n");
  size_t size = out.size();
  for (std::string_view t : tags) size += t.size() + 1;
  out.reserve(size);
  for (std::string_view t : tags) {
    out.append(t);
    out.push_back('\n');
  }
  return out;
}

}  // namespace rscan::tree
