// What confining the filter adds to its start: the two small scans run
// before confinement, and the building and loading of the system-call
// filter. A process can be confined only once, and a first scan happens only
// once, so each run is a fresh child process doing nothing, the scans, or
// the scans and the confinement; its CPU time (user and system, from
// wait4) is compared with the others'.
//
//   build/bench/filter_startup_bench [RUNS (default 300)]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/sandbox.h"
#include "scan/scan.h"

namespace {

enum class Steps { nothing, scans, scans_and_confine };

// The CPU time of one child taking `steps`, in microseconds.
double child_cpu(Steps steps) {
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = true;
    if (steps != Steps::nothing) {
      rscan::ScanText lists;
      std::string error;
      const std::vector<rscan::ExcludedRange> none;
      ok = rscan::scan_source_text("fn f() {}", none, lists, error) &&
           !rscan::scan_source_text("fn", none, lists, error);
      if (steps == Steps::scans_and_confine) ok = ok && rscan::filter::confine(error);
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  std::vector<double> times[3];
  // Interleaved, so that a busy moment of the machine weighs on all three.
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 3; ++k) times[k].push_back(child_cpu(static_cast<Steps>(k)));
  }
  const double nothing = median(times[0]), scans = median(times[1]), confined = median(times[2]);
  std::printf("sandbox %s; median CPU time of %d child processes each:\n",
              rscan::filter::sandbox_enabled() ? "on" : "off", runs);
  std::printf("  a process that does nothing            %7.1f us\n", nothing);
  std::printf("  + the first scans (parsing, failing)   %+7.1f us\n", scans - nothing);
  std::printf("  + building and loading the filter      %+7.1f us\n", confined - scans);
  return 0;
}
