// rscan-tree: scans Rust files and directory trees on every core and prints
// what each file defines, imports and mentions (see README.md here and
// `rscan-tree --help`). Exit status 0 when every file was scanned, 1 when
// some file could not be read or is not Rust, or some directory could not be
// searched, 2 on a usage error or when standard output cannot be written
// (a reader that closes the pipe early ends the run quietly, with the
// status of the records written until then).
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rscan/rscan.h"
#include "tree/collect.h"
#include "tree/ignore.h"
#include "tree/options.h"
#include "tree/output.h"
#include "tree/run.h"
#include "tree/symbol_output.h"
#include "tree/tags.h"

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
// errno. A list that is not a regular file is read as a stream (a pipe
// is what `--files-from <(...)` gives), but a device is refused.
int read_list(const std::string& name, std::string& text) {
  const int fd = name == "-" ? 0 : open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  if (fd != 0) {
    struct stat status;
    const int error = fstat(fd, &status) != 0                            ? errno
                      : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? ENODEV
                                                                           : 0;
    if (error != 0) {
      close(fd);
      return error;
    }
  }
  // A FIFO opened without blocking is read blocking, as a stream.
  if (fd != 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

// The CPUs this process may run on (taskset, cgroups' cpusets), not the
// machine's.
unsigned available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Raises the limit of open descriptors to what the system allows this
// process, and says how many files may wait between being found and being
// written (each may hold its directory open).
size_t files_in_flight() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
  return static_cast<size_t>(std::clamp<rlim_t>(usable / 2, 16, 16384));
}

void report_all(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) report(problem);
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

namespace {

int run(int argc, char** argv) {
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
  // A reader that goes away is seen as EPIPE on the next write.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupt ends the run once what is scanned is written; a second
  // one ends it at once.
  struct sigaction interrupt = {};
  interrupt.sa_handler = [](int signal) { rscan::tree::request_stop(signal); };
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &interrupt, nullptr);

  rscan::tree::GlobSet globs;
  for (const std::string& glob : options.globs) {
    std::string why;
    if (!globs.add(glob, &why)) return usage_error("invalid glob '" + glob + "': " + why);
  }
  rscan::tree::WalkSettings walk;
  walk.hidden = options.hidden;
  walk.no_ignore = options.no_ignore;
  walk.follow = options.follow;
  walk.globs = &globs;
  walk.ignore.no_ignore = options.no_ignore;
  if (!options.no_ignore) {
    rscan::tree::Warnings warnings;
    walk.ignore.global_excludes = rscan::tree::load_global_excludes(warnings);
    for (const rscan::tree::IgnoreWarning& warning : warnings.items) report(warning.path + ": " + warning.message);
  }

  rscan::tree::RunSettings settings;
  settings.format = options.format;
  settings.lists = options.lists;
  settings.threads = options.threads != 0 ? options.threads : available_cpus();
  settings.progress = terminal;
  settings.max_filesize = options.max_filesize;
  settings.max_files_in_flight = files_in_flight();
  // A symbol scan's records are allocated and freed for each file, some of
  // them large: freed memory stays with the process for the next file
  // rather than going back to the system and coming back page by page.
  if (rscan::tree::uses_symbols(settings.format, settings.lists)) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
  // The walk runs on the calling thread, one of the -j threads, which
  // scans too whenever the workers have plenty queued: on a warm
  // tree, reader threads ahead of it made runs slower, not faster
  // (docs/performance.md), since reading a directory costs less than
  // handing it between threads. RSCAN_TREE_WALK_THREADS=N starts N of them,
  // for trees where reading directories waits on the disk, and for
  // measuring.
  walk.readers = 0;
  if (const char* readers = std::getenv("RSCAN_TREE_WALK_THREADS"); readers != nullptr) {
    unsigned count = 0;
    const std::string_view text(readers);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size() && count <= 64) walk.readers = count;
  }
  // -o FILE, opened before the scan so that a bad name fails at once.
  int out_fd = 1;
  if (!options.output.empty()) {
    out_fd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) return usage_error(options.output + ": " + std::strerror(errno));
  }
  // A tags file is sorted as a whole: its lines are kept until the end.
  const bool tags = options.format == rscan::tree::Format::tags;
  std::string tag_lines;
  OutputWriter out = tags ? OutputWriter(&tag_lines) : OutputWriter(out_fd);
  // Each thread keeps its tag lines where it made them; only error lines
  // come through the records.
  std::optional<rscan::tree::TagCollector> tag_collector;
  if (tags) tag_collector.emplace();
  settings.tolerant = options.tolerant;
  rscan::tree::RunTotals totals;
  rscan::tree::WalkProblems problems;
  // One directory: its files are scanned while the walk goes on, and what
  // could not be searched is reported at the end. Several paths: every
  // file is found and sorted first, each path once.
  if (implicit_root || (options.paths.size() == 1 && rscan::tree::is_directory(options.paths[0]))) {
    const std::string root = implicit_root ? "." : options.paths[0];
    totals = rscan::tree::run_scan_while_found(
        [&](const rscan::tree::FileSink& sink) {
          rscan::tree::walk_tree(implicit_root ? "" : root, root, walk, sink, problems);
        },
        settings, out);
  } else {
    rscan::tree::Collection collection = rscan::tree::collect_files(options.paths, false, walk);
    problems = std::move(collection.problems);
    totals = rscan::tree::run_scan(std::move(collection.files), settings, out);
  }
  out.flush();
  if (tags) {
    std::vector<std::string> tag_errors;
    out = OutputWriter(out_fd);
    rscan::tree::write_tags_file(tag_lines, &*tag_collector, tag_errors, settings.threads, out);
    out.flush();
    for (const std::string& problem : tag_errors) report(problem);
  }
  if (out_fd != 1 && close(out_fd) != 0 && out.error() == 0) {
    report(options.output + ": " + std::strerror(errno));
    return status_usage;
  }
  report_all(problems.warnings);
  report_all(problems.errors);
  if (const int signal = rscan::tree::stop_requested(); signal != 0) {
    // Ended as the signal would have ended it, once the records are out.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  const bool quiet_end = out.error() == EPIPE;
  if (out.error() != 0 && !quiet_end) {
    report(std::string("writing standard output: ") + std::strerror(out.error()));
    return status_usage;
  }

  // On a terminal, the summary of a run of one file would only repeat it.
  if (options.stats || (terminal && totals.files > 1)) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double megabytes = static_cast<double>(totals.bytes) / 1e6;
    char line[200];
    std::snprintf(line, sizeof line, "%llu files, %.1f MB, %llu errors, %.2f s, %.1f MB/s",
                  static_cast<unsigned long long>(totals.files), megabytes,
                  static_cast<unsigned long long>(totals.errors), seconds, seconds > 0 ? megabytes / seconds : 0.0);
    report(line);
  }
  return totals.errors == 0 && problems.errors.empty() ? status_ok : status_file_errors;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory that runs out while a file is read or scanned gives that file
  // an error record; anywhere else (a list of paths too long to hold) it
  // ends the run with a message rather than an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    report("out of memory");
    return status_usage;
  }
}
