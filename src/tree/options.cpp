/*
 * Turns the command line into an Options value, or into one error message, and holds the text
 * printed for --help. Arguments are taken from left to right: each is a path, a list of paths or
 * an option, and an option is first split into name and value, then acted on by name. Choices that
 * depend on each other, the output format and the lists to show, are only noted in the loop and
 * settled after it, so their order on the command line doesn't matter. Nothing is opened or
 * printed here: run() in main.cpp checks the error first, then reads the path lists and compiles
 * the globs.
 */
#include "tree/options.h"

#include <charconv>
#include <cstdint>

namespace rscan::tree {

// A raw string, printed byte for byte: the usage line starts right after the parenthesis so that
// no blank line comes first, and a closing parenthesis followed by a double quote would end the
// text early. The defaults and option names in it are written by hand, so a change to the parser
// below needs the same change here.
const std::string_view help_text = R"(Usage: rscan-tree [OPTIONS] [PATH...]

Scans Rust source files and directory trees and prints, for each file, the
names its items define, the names its `use` declarations import and the
paths it mentions with their lines, as the rscan filter would report them.
Directories are searched recursively for .rs files. Files named as
arguments are scanned whatever their name. Without PATH, the current
directory is scanned.

What a search skips by default, and why:
  - files and directories that a git repository's .gitignore files and
    .git/info/exclude, .ignore files or your global git excludes ignore (as
    ripgrep does; a file that git tracks is skipped too when a pattern
    ignores it): they are not part of the sources. Nothing of a repository's own git configuration is read
    and no program is ever started.
  - hidden files and directories (names starting with '.'), and target/
    (cargo's build output).
  - symbolic links: what they point to may lie outside the tree.
  - FIFOs, sockets and devices: they get a record "not a regular file" and
    are never opened; files above --max-filesize get a record too.

Output is one JSON object per line and file, in path order:
  {"file":"src/lib.rs","definitions":[...],"imports":[...],"paths":[...]}
  {"file":"src/bad.rs","error":"parsing the source: line 3, column 9: ...",
   "kind":"not_rust","line":3,"column":9}

Options:
  -                    read more paths from standard input
      --files-from FILE
                       read more paths from FILE, one per line (or separated
                       by NUL bytes when FILE holds any)
      --format FORMAT  json (the default); text, for reading in a terminal;
                       tags, a tags file of the symbols for vim, emacs and
                       readtags; grep, FILE:LINE:COLUMN:KIND NAME lines of
                       the symbols (and of the imports and paths asked for)
  -H, --with-filename  text with one line per fact, each beginning with the
                       file's name, for grep: FILE: definition NAME,
                       FILE: import NAME = PATH, FILE:LINE: path PATH,
                       FILE:LINE:COLUMN: error: MESSAGE
      --vimgrep        the same as --format grep
      --symbols        show every named thing with its kind, line, column
                       and scope (in JSON, one record per file)
  -o, --output FILE    write to FILE instead of standard output
      --definitions    show the definitions      (when any of these three
      --imports        show the imports           is given, only the lists
      --paths          show the paths             given are shown)
      --tolerant       give a file that is not Rust (in the middle of an edit)
                       its lists from outside the damage, with its problems
                       (with --symbols and --format grep|tags, its symbols)
  -j, --jobs N         scan on N threads (default: one per CPU this process
                       may run on)
  -g, --glob GLOB      search only files matching GLOB (a gitignore glob on
                       the path below the directory searched); '!GLOB'
                       leaves them out; may be repeated, the last match wins
      --hidden         search hidden files and directories too
      --no-ignore      read no ignore file, and search target/ too
  -L, --follow         follow symbolic links (each directory once; a link
                       back to a directory above is reported as a loop)
      --max-filesize NUM[K|M|G]
                       files larger than NUM bytes get an error record
                       without being read (default 64M)
      --stats          print a summary line on standard error at the end
                       (printed anyway when standard error is a terminal
                       and more than one file was scanned)
  -h, --help           print this help and exit
  -V, --version        print the version and exit

Exit status: 0 when every file was scanned, 1 when some file could not be
read or is not Rust (each is reported in the output, and the run goes on),
2 on a usage error. A reader that closes the pipe ends the run quietly.
With --tolerant, a file with problems is not an error: only a file that
cannot be read, is not UTF-8 or is beyond the scan's limits makes the
status 1.

Full documentation: man rscan-tree
)";

namespace {

// Reads NUM of `--max-filesize NUM[K|M|G]`, a number of bytes with a
// suffix for KiB, MiB or GiB.
bool parse_size(std::string_view text, uint64_t& size) {
  uint64_t value = 0;
  // For an unsigned type from_chars takes digits only, with no sign or leading space, and stops at
  // the first other character. "64M" gives 64 with `end` at the "M"; a number too big for 64 bits
  // sets `error`.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  std::string_view suffix(end, static_cast<size_t>(text.data() + text.size() - end));
  unsigned shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    return false;
  }
  // Checked before shifting, as the shift would silently drop high bits. With G the largest number
  // is 17179869183, since one more would be 2^64 bytes. `size` is written only on success, so a
  // refused value leaves the caller's setting as it was.
  if (value > (UINT64_MAX >> shift)) return false;
  size = value << shift;
  return true;
}

// Reads N of `-j N`: a whole number from 1 to 1024.
bool parse_threads(std::string_view text, unsigned& threads) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits, so "4x" is refused. Zero is refused too, because run() reads a
  // thread count of 0 as one thread per available CPU.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 1024) return false;
  threads = value;
  return true;
}

}  // namespace

// Stops at the first error and returns with the options filled only up to that point, so the
// caller must look at the error before using them.
ParsedArguments parse_arguments(const std::vector<std::string_view>& arguments) {
  ParsedArguments parsed;
  Options& options = parsed.options;
  bool picked_lists = false;
  Lists picked{false, false, false};
  bool options_ended = false;
  // Whether a format was named has to be kept apart from its value: -H alone is fine, but -H with
  // an explicit "--format json" is an error.
  bool format_given = false, with_filename = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Besides plain names, this takes the empty argument and a lone "-", both too short to be
    // options. After "--" everything is a path, so "-- -" names a file called "-" rather than
    // standard input.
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
      // Only the first "=" splits, so a value may hold others: "--glob=a=b" gives "a=b". "--glob="
      // has a value, the empty one, and doesn't take the next argument.
      if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        has_value = true;
      }
    } else if (argument.size() > 2) {
      // "-j8" becomes "-j" and "8". No "=" is dropped here, so "-j=8" has the value "=8", which
      // parse_threads refuses.
      name = argument.substr(0, 2);
      value = argument.substr(2);
      has_value = true;
    }
    // Must name every option whose branch below reads `value`; one left out would be refused when
    // written with a value and see an empty one otherwise.
    const bool takes_value = name == "-j" || name == "--jobs" || name == "--format" || name == "--files-from" ||
                             name == "-o" || name == "--output" || name == "-g" || name == "--glob" ||
                             name == "--max-filesize";
    // Also what refuses short flags run together: "-LH" is cut into "-L" with the value "H", and
    // -L takes none.
    if (has_value && !takes_value) {
      parsed.error = "unknown option: " + std::string(argument);
      return parsed;
    }
    if (takes_value && !has_value) {
      if (i + 1 == arguments.size()) {
        parsed.error = "option " + std::string(name) + " needs a value";
        return parsed;
      }
      // The next argument is taken whatever it looks like, even with a leading "-": in "-o
      // --stats" the output file is "--stats". Advancing `i` keeps it from being parsed again as
      // an argument of its own.
      value = arguments[++i];
    }

    if (name == "-h" || name == "--help") {
      // Parsing goes on after this, so "--help --bogus" still ends in an error.
      options.help = true;
    } else if (name == "-V" || name == "--version") {
      options.version = true;
    } else if (name == "-H" || name == "--with-filename") {
      with_filename = true;
    } else if (name == "--stats") {
      options.stats = true;
    } else if (name == "--tolerant") {
      options.tolerant = true;
    } else if (name == "--definitions") {
      // Lists are gathered in `picked` rather than in the options, whose defaults would otherwise
      // stay on beside the ones asked for.
      picked_lists = picked.definitions = true;
    } else if (name == "--imports") {
      picked_lists = picked.imports = true;
    } else if (name == "--paths") {
      picked_lists = picked.paths = true;
    } else if (name == "--vimgrep") {
      // Counts as a named format, so it clashes with -H as "--format grep" does. Of several
      // formats given, the last one wins.
      format_given = true;
      options.format = Format::grep;
    } else if (name == "--symbols") {
      picked_lists = picked.symbols = true;
    } else if (name == "-o" || name == "--output") {
      options.output = value;
    } else if (name == "-j" || name == "--jobs") {
      if (!parse_threads(value, options.threads)) {
        parsed.error = "invalid number of threads for " + std::string(name) + ": '" + std::string(value) +
                       "' (a whole number from 1 to 1024)";
        return parsed;
      }
    } else if (name == "--format") {
      format_given = true;
      if (value == "json") {
        options.format = Format::json;
      } else if (value == "text") {
        options.format = Format::text;
      } else if (value == "tags") {
        options.format = Format::tags;
      } else if (value == "grep") {
        options.format = Format::grep;
      } else {
        parsed.error = "invalid format: '" + std::string(value) + "' (json, text, tags or grep)";
        return parsed;
      }
    } else if (name == "--files-from") {
      options.path_lists.emplace_back(value);
    } else if (name == "-g" || name == "--glob") {
      // Kept in the order given, as the last matching glob decides.
      options.globs.emplace_back(value);
    } else if (name == "--hidden") {
      options.hidden = true;
    } else if (name == "--no-ignore") {
      options.no_ignore = true;
    } else if (name == "-L" || name == "--follow") {
      options.follow = true;
    } else if (name == "--max-filesize") {
      if (!parse_size(value, options.max_filesize)) {
        parsed.error = "invalid size for --max-filesize: '" + std::string(value) +
                       "' (a number of bytes, with K, M or G for KiB, MiB or GiB)";
        return parsed;
      }
    } else {
      parsed.error = "unknown option: " + std::string(argument);
      return parsed;
    }
  }
  if (picked_lists) options.lists = picked;
  // Done after the loop so that "-H --format text" and "--format text -H" both end as text_lines.
  if (with_filename) {
    if (format_given && options.format != Format::text) {
      parsed.error = "--with-filename is a form of --format text";
      return parsed;
    }
    options.format = Format::text_lines;
  }
  // A tags file holds the symbols alone; grep lines show them unless
  // other lists are asked for.
  if (options.format == Format::tags) options.lists = Lists{false, false, false, true};
  // Runs after `picked` has been copied over, so it replaces only the default lists; the tags line
  // above replaces picked ones as well.
  if (options.format == Format::grep && !picked_lists) options.lists = Lists{false, false, false, true};
  return parsed;
}

}  // namespace rscan::tree
