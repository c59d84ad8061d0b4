// What a fresh filter process costs, for build tools that start one per
// action.
//
// First, whole processes: the rscan binary with no input, with one small
// request, and with --version, each started, fed and waited for many times,
// in turn with /usr/bin/true (the baseline: what starting any program
// costs). Their wall times' medians are reported, and the median of each
// case above the baseline's. Pin it to one core, where nothing else runs
// if possible, and write down the load beside its figures:
//
//   uptime; taskset -c 3 build/bench/filter_startup_bench [RUNS (default 1000)]
//
// Second, what confining a process costs in CPU time, in fresh children (a
// process can be confined only once): the kernel checks the program, runs
// it for every system call number to cache the ones always allowed, and
// compiles it, and frees it when the process is gone.
//
// RSCAN_BINARY names the binary to run (default: the one built beside this
// benchmark); RSCAN_BASELINE the baseline program (default /usr/bin/true).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filter/sandbox.h"

extern char** environ;

namespace {

constexpr std::string_view small_request = R"({"excluded":[],"source":"use std::fmt;\nfn main() {}\n"})"
                                           "\n";
constexpr std::string_view small_reply = R"({"definitions":["main"],"imports":[["fmt","std::fmt"]],"paths":[]})"
                                         "\n";

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "filter_startup_bench: %s\n", what.c_str());
  std::exit(1);
}

// One run of a program: `input` on its standard input (through a pipe
// filled and closed before it starts; the inputs here fit a pipe's buffer),
// its standard output to `out_fd`. Returns the wall time from before the
// start to after the wait, in microseconds.
double run_once(const char* program, const char* argument, std::string_view input, int out_fd) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) die("pipe2 failed");
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    die("writing the input failed");
  }
  close(in[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  const double start = now_us();
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  const double end = now_us();
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned != 0) die(std::string("cannot start ") + program);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(std::string(program) + " failed");
  return end - start;
}

// What `program` writes for `input`, to check it before timing it.
std::string output_of(const char* program, const char* argument, std::string_view input) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) die("pipe2 failed");
  run_once(program, argument, input, out[1]);
  close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

enum class Steps { nothing, confine };

// The CPU time of one child taking `steps`, in microseconds.
double child_cpu(Steps steps) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    _exit(steps == Steps::nothing || rscan::filter::confine(error) ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a child failed");
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (runs < 1) die("RUNS must be a positive number");
  const char* rscan = std::getenv("RSCAN_BINARY");
  if (rscan == nullptr) rscan = RSCAN_FILTER_BINARY;
  const char* baseline = std::getenv("RSCAN_BASELINE");
  if (baseline == nullptr) baseline = "/usr/bin/true";

  if (output_of(rscan, nullptr, small_request) != small_reply) die(std::string(rscan) + " gave another reply");
  if (output_of(rscan, "--version", "").rfind("rscan ", 0) != 0) die(std::string(rscan) + " --version failed");
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_out < 0) die("cannot open /dev/null");

  struct Case {
    const char* name;
    const char* program;
    const char* argument;
    std::string_view input;
    std::vector<double> times;
  };
  Case cases[] = {
      {"/usr/bin/true (the baseline)", baseline, nullptr, "", {}},
      {"rscan, no input", rscan, nullptr, "", {}},
      {"rscan, one small request", rscan, nullptr, small_request, {}},
      {"rscan --version", rscan, "--version", "", {}},
  };
  // The baseline runs before each case, so that a busy moment of the
  // machine weighs on both alike.
  for (Case& c : cases) c.times.reserve(static_cast<size_t>(runs) * 3);
  for (int i = 0; i < runs; ++i) {
    for (size_t k = 1; k < std::size(cases); ++k) {
      cases[0].times.push_back(run_once(cases[0].program, cases[0].argument, cases[0].input, null_out));
      cases[k].times.push_back(run_once(cases[k].program, cases[k].argument, cases[k].input, null_out));
    }
  }
  close(null_out);

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int ncpus = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("%s, %d runs of each case in turn with the baseline, on %d CPU%s; median wall time:\n", rscan, runs,
              ncpus, ncpus == 1 ? "" : "s");
  const double base = median(cases[0].times);
  std::printf("  %-30s %7.3f ms\n", cases[0].name, base / 1e3);
  for (size_t k = 1; k < std::size(cases); ++k) {
    const double m = median(cases[k].times);
    std::printf("  %-30s %7.3f ms  %+7.3f ms above the baseline\n", cases[k].name, m / 1e3, (m - base) / 1e3);
  }

  std::vector<double> times[2];
  for (int i = 0; i < std::min(runs, 300); ++i) {
    for (int k = 0; k < 2; ++k) times[k].push_back(child_cpu(static_cast<Steps>(k)));
  }
  const double nothing = median(times[0]), confined = median(times[1]);
  std::printf("confining a process (sandbox %s), median CPU time of forked children:\n",
              rscan::filter::sandbox_enabled() ? "on" : "off");
  std::printf("  a process that does nothing            %7.1f us\n", nothing);
  std::printf("  + confining it (loading the filter)    %+7.1f us\n", confined - nothing);
  return 0;
}
