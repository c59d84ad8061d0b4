#include "tree/options.h"

#include <charconv>

namespace rscan::tree {

const std::string_view help_text = R"(Usage: rscan-tree [OPTIONS] [PATH...]

Scans Rust source files and directory trees and prints, for each file, the
names its items define, the names its `use` declarations import and the
paths it mentions with their lines, as the rscan filter would report them.
Directories are searched recursively for .rs files, skipping hidden
directories, target/ and, inside a git work tree, the files git ignores.
Files named as arguments are scanned whatever their name. Without PATH, the
current directory is scanned.

Output is one JSON object per line and file, in path order:
  {"file":"src/lib.rs","definitions":[...],"imports":[...],"paths":[...]}
  {"file":"src/bad.rs","error":"parsing the source: line 3, column 9: ..."}

Options:
  -                    read more paths from standard input
      --files-from FILE
                       read more paths from FILE, one per line (or separated
                       by NUL bytes when FILE holds any)
      --format FORMAT  json (the default) or text, for reading in a terminal
      --definitions    show the definitions      (when any of these three
      --imports        show the imports           is given, only the lists
      --paths          show the paths             given are shown)
      --tolerant       give a file that is not Rust (in the middle of an edit)
                       its lists from outside the damage, with its problems
  -j, --jobs N         scan on N threads (default: one per CPU)
      --stats          print a summary line on standard error at the end
                       (printed anyway when standard error is a terminal)
  -h, --help           print this help and exit
  -V, --version        print the version and exit

Exit status: 0 when every file was scanned, 1 when some file could not be
read or is not Rust (each is reported in the output, and the run goes on),
2 on a usage error. With --tolerant, a file with problems is not an error:
only a file that cannot be read, is not UTF-8 or is beyond the scan's
limits makes the status 1.

Full documentation: man rscan-tree
)";

namespace {

// Reads N of `-j N`: a whole number from 1 to 1024.
bool parse_threads(std::string_view text, unsigned& threads) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 1024) return false;
  threads = value;
  return true;
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string_view>& arguments) {
  ParsedArguments parsed;
  Options& options = parsed.options;
  bool picked_lists = false;
  Lists picked{false, false, false};
  bool options_ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      if (argument == "-" && !options_ended) {
        options.path_lists.emplace_back("-");
      } else {
        options.paths.emplace_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // An option's value: what follows "=" in "--name=value", the rest of
    // "-jN", or the next argument.
    std::string_view name = argument;
    std::string_view value;
    bool has_value = false;
    if (argument.starts_with("--")) {
      if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        has_value = true;
      }
    } else if (argument.size() > 2) {
      name = argument.substr(0, 2);
      value = argument.substr(2);
      has_value = true;
    }
    const bool takes_value = name == "-j" || name == "--jobs" || name == "--format" || name == "--files-from";
    if (has_value && !takes_value) {
      parsed.error = "unknown option: " + std::string(argument);
      return parsed;
    }
    if (takes_value && !has_value) {
      if (i + 1 == arguments.size()) {
        parsed.error = "option " + std::string(name) + " needs a value";
        return parsed;
      }
      value = arguments[++i];
    }

    if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "-V" || name == "--version") {
      options.version = true;
    } else if (name == "--stats") {
      options.stats = true;
    } else if (name == "--tolerant") {
      options.tolerant = true;
    } else if (name == "--definitions") {
      picked_lists = picked.definitions = true;
    } else if (name == "--imports") {
      picked_lists = picked.imports = true;
    } else if (name == "--paths") {
      picked_lists = picked.paths = true;
    } else if (name == "-j" || name == "--jobs") {
      if (!parse_threads(value, options.threads)) {
        parsed.error = "invalid number of threads for " + std::string(name) + ": '" + std::string(value) +
                       "' (a whole number from 1 to 1024)";
        return parsed;
      }
    } else if (name == "--format") {
      if (value == "json") {
        options.format = Format::json;
      } else if (value == "text") {
        options.format = Format::text;
      } else {
        parsed.error = "invalid format: '" + std::string(value) + "' (json or text)";
        return parsed;
      }
    } else if (name == "--files-from") {
      options.path_lists.emplace_back(value);
    } else {
      parsed.error = "unknown option: " + std::string(argument);
      return parsed;
    }
  }
  if (picked_lists) options.lists = picked;
  return parsed;
}

}  // namespace rscan::tree
