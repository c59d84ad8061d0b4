// rscan-tree: scans Rust files and directory trees on every core and prints
// what each file defines, imports and mentions (see README.md here and
// `rscan-tree --help`). Exit status 0 when every file was scanned, 1 when
// some file could not be read or is not Rust, or some directory could not be
// searched, 2 on a usage error or when standard output cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rscan/rscan.h"
#include "tree/collect.h"
#include "tree/options.h"
#include "tree/output.h"
#include "tree/run.h"

namespace {

using rscan::tree::OutputWriter;

constexpr int status_ok = 0;
constexpr int status_file_errors = 1;
constexpr int status_usage = 2;

// Writes "rscan-tree: MESSAGE" as one line on standard error.
void report(std::string_view message) {
  std::string line = "rscan-tree: ";
  line.append(message);
  line.push_back('\n');
  OutputWriter err(2);
  err.write(line);
  err.flush();
}

int usage_error(std::string_view message) {
  report(message);
  report("try 'rscan-tree --help' for more information");
  return status_usage;
}

// Reads a whole list of paths ("-" is standard input); returns 0 or the
// errno.
int read_list(const std::string& name, std::string& text) {
  const int fd = name == "-" ? 0 : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (fd != 0) close(fd);
  return error;
}

int print(std::string_view text) {
  OutputWriter out(1);
  out.write(text);
  out.flush();
  if (out.error() != 0) {
    report(std::string("writing standard output: ") + std::strerror(out.error()));
    return status_usage;
  }
  return status_ok;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  rscan::tree::ParsedArguments parsed = rscan::tree::parse_arguments(arguments);
  if (!parsed.ok()) return usage_error(parsed.error);
  rscan::tree::Options& options = parsed.options;
  if (options.help) return print(rscan::tree::help_text);
  if (options.version) return print(std::string("rscan-tree ") + rscan_version() + "\n");

  bool stdin_read = false;
  for (const std::string& list : options.path_lists) {
    if (list == "-") {
      if (stdin_read) continue;
      stdin_read = true;
    }
    std::string text;
    if (const int error = read_list(list, text); error != 0) {
      return usage_error((list == "-" ? std::string("standard input") : list) + ": " + std::strerror(error));
    }
    for (std::string& path : rscan::tree::split_path_list(text)) options.paths.push_back(std::move(path));
  }
  const bool implicit_root = options.paths.empty() && options.path_lists.empty();
  const bool terminal = isatty(2) == 1;
  rscan::tree::RunSettings settings;
  settings.format = options.format;
  settings.lists = options.lists;
  settings.threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  settings.progress = terminal;
  settings.tolerant = options.tolerant;
  OutputWriter out(1);
  rscan::tree::RunTotals totals;
  std::vector<std::string> problems;
  // One directory outside git, with no progress line to draw (it needs the
  // total first): its files are scanned while the walk goes on, and what
  // could not be searched is reported at the end. Otherwise every file is
  // found, with its size for the progress line, and sorted first.
  const std::string root = implicit_root ? "." : options.paths.size() == 1 ? options.paths[0] : std::string();
  if (!terminal && !root.empty() && rscan::tree::is_walked_directory(root)) {
    totals = rscan::tree::run_scan_while_found(
        [&](const rscan::tree::FileSink& sink) {
          rscan::tree::walk_directory(implicit_root ? "" : root, root, sink, problems);
        },
        settings, out);
    for (const std::string& problem : problems) report(problem);
  } else {
    rscan::tree::Collection collection = rscan::tree::collect_files(options.paths, implicit_root, terminal);
    problems = std::move(collection.problems);
    for (const std::string& problem : problems) report(problem);
    totals = rscan::tree::run_scan(collection.files, settings, out);
  }
  out.flush();
  if (out.error() != 0) {
    report(std::string("writing standard output: ") + std::strerror(out.error()));
    return status_usage;
  }

  if (options.stats || terminal) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double megabytes = static_cast<double>(totals.bytes) / 1e6;
    char line[200];
    std::snprintf(line, sizeof line, "%llu files, %.1f MB, %llu errors, %.2f s, %.1f MB/s",
                  static_cast<unsigned long long>(totals.files), megabytes,
                  static_cast<unsigned long long>(totals.errors), seconds, seconds > 0 ? megabytes / seconds : 0.0);
    report(line);
  }
  return totals.errors == 0 && problems.empty() ? status_ok : status_file_errors;
}
