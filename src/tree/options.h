// The command line of rscan-tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rscan::tree {

enum class Format { json, text };

// Which of a file's three lists are shown.
struct Lists {
  bool definitions = true;
  bool imports = true;
  bool paths = true;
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
  // Worker threads; 0 means one per CPU.
  unsigned threads = 0;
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
