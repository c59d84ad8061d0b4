// The command line of rscan-tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rscan::tree {

// json: one object per file; text: each file's name, then its lists in
// groups; text_lines (--format text --with-filename): one line per fact,
// each starting with the file's name, for grep; tags: a tags file of the
// symbols; grep: FILE:LINE:COLUMN:KIND NAME lines.
enum class Format { json, text, text_lines, tags, grep };

// Which of a file's three lists are shown.
struct Lists {
  bool definitions = true;
  bool imports = true;
  bool paths = true;
  // The symbols (--symbols; what --format tags and grep show by default).
  bool symbols = false;
};

struct Options {
  // Files and directories named on the command line, in their order. Empty
  // when none was named (and no list was given): then the current directory
  // is scanned and its files are named without a leading "./".
  std::vector<std::string> paths;
  // Files holding lists of paths ("-" is standard input), from `-` and
  // `--files-from FILE`.
  std::vector<std::string> path_lists;
  Format format = Format::json;
  Lists lists;
  // Worker threads; 0 means one per CPU the process may run on.
  unsigned threads = 0;
  // Where the output goes (-o FILE), or empty for standard output.
  std::string output;
  // -g/--glob, in their order.
  std::vector<std::string> globs;
  // --hidden, --no-ignore, -L/--follow.
  bool hidden = false;
  bool no_ignore = false;
  bool follow = false;
  // --max-filesize: larger files get an error record without being read.
  // No Rust source a person writes comes near 64 MiB (the largest
  // generated ones in Debian's crates are a few MiB), while a larger file
  // would cost the scan several times its size in memory.
  uint64_t max_filesize = uint64_t{64} << 20;
  bool stats = false;
  // Scan tolerantly: a file that is not Rust still gives its lists, with
  // its problems (rscan_scan_tolerant).
  bool tolerant = false;
  bool help = false;
  bool version = false;
};

// The outcome of reading the command line: the options, or a usage error
// ("unknown option: --bogus").
struct ParsedArguments {
  Options options;
  std::string error;
  bool ok() const { return error.empty(); }
};

ParsedArguments parse_arguments(const std::vector<std::string_view>& arguments);

extern const std::string_view help_text;

}  // namespace rscan::tree
