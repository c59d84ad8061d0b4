// Measures librscan through its C interface: rscan_scan_ranges over the
// sources of a stream of request lines, with the reply text read back (or,
// with --lists, every string of the three lists read through the
// accessors), on 1 to N threads at once, each thread scanning the whole set.
// For each thread count, the threads are started once and kept for all the
// runs (so runs after the first find their working memory warm, as a
// caller's long-lived workers do), and the best of RUNS gives the wall time, MB/s of source text in
// all and per thread, and the CPU time (user + system of the process) per MB
// scanned, which is the figure to compare with the filter's on a machine
// shared with other work.
//
// usage: capi_bench REQUESTS.jsonl [THREADS] [RUNS] [--lists] [--pin]
//   --pin  pins thread t to the t-th CPU the process may run on.
// The file holds one request per line (for instance a conformance set,
// decompressed); requests that do not decode are skipped.
#include <pthread.h>
#include <rscan/rscan.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "wire/json.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Source {
  std::string text;
  std::vector<rscan_range> excluded;
};

bool read_lists = false;

// Reads every string of the lists, as a caller building its own records
// would; returns a sum of their lengths so that nothing is left unread.
size_t walk_lists(const rscan_result* r) {
  size_t sum = 0;
  size_t length = 0;
  // Each call sets `length` before it is added.
  auto add = [&](const char* text) { sum += text != nullptr ? length : 0; };
  for (size_t i = 0, n = rscan_result_definition_count(r); i < n; ++i) add(rscan_result_definition(r, i, &length));
  for (size_t i = 0, n = rscan_result_import_count(r); i < n; ++i) {
    add(rscan_result_import_local_name(r, i, &length));
    add(rscan_result_import_full_path(r, i, &length));
  }
  for (size_t i = 0, n = rscan_result_path_count(r); i < n; ++i) {
    sum += rscan_result_path_line(r, i);
    add(rscan_result_path_text(r, i, &length));
  }
  return sum;
}

// Scans every source once; returns the number not accepted.
size_t scan_all(const std::vector<Source>& sources) {
  size_t rejected = 0;
  size_t sum = 0;
  for (const Source& s : sources) {
    rscan_result* r = rscan_scan_ranges(s.text.data(), s.text.size(), s.excluded.data(), s.excluded.size());
    if (r == nullptr) std::abort();
    size_t length = 0;
    if (rscan_result_reply_json(r, &length) == nullptr) ++rejected;
    if (read_lists) sum += walk_lists(r);
    rscan_result_free(r);
  }
  // Keeps the reads.
  asm volatile("" : : "r"(sum));
  return rejected;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPUs this process may run on, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args;
  bool pin = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lists") == 0) {
      read_lists = true;
    } else if (std::strcmp(argv[i], "--pin") == 0) {
      pin = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s REQUESTS.jsonl [THREADS] [RUNS] [--lists] [--pin]\n", argv[0]);
    return 2;
  }
  const int max_threads = args.size() > 1 ? std::atoi(args[1]) : 2;
  const int runs = args.size() > 2 ? std::atoi(args[2]) : 3;
  std::ifstream in(args[0], std::ios::binary);
  std::vector<Source> sources;
  size_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    rscan::Request request;
    if (!rscan::decode_request(line, request).ok()) continue;
    Source s{std::move(request.source), {}};
    for (const rscan::ExcludedRange& range : request.excluded) s.excluded.push_back({range.first, range.last});
    bytes += s.text.size();
    sources.push_back(std::move(s));
  }
  const std::vector<int> cpus = allowed_cpus();
  std::printf("librscan %s: %zu sources, %.1f MB, %zu not accepted; %s%s\n", rscan_version(), sources.size(),
              bytes / 1e6, scan_all(sources), read_lists ? "every list read" : "reply text read",
              pin ? ", threads pinned" : "");

  const double mb = bytes / 1e6;
  for (int threads = 1; threads <= max_threads; ++threads) {
    // The threads live through every run, as a caller's workers would, so
    // that each run after the first finds its thread's working memory warm.
    // The main thread reads the clocks between two barriers a run.
    double best_wall = 1e9;
    double best_cpu = 1e9;
    std::barrier<> start_line(threads + 1);
    std::barrier<> finish_line(threads + 1);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        if (pin && !cpus.empty()) pin_to(cpus[static_cast<size_t>(t) % cpus.size()]);
        for (int run = 0; run < runs; ++run) {
          start_line.arrive_and_wait();
          scan_all(sources);
          finish_line.arrive_and_wait();
        }
      });
    }
    for (int run = 0; run < runs; ++run) {
      const double cpu_start = cpu_seconds();
      const auto start = Clock::now();
      start_line.arrive_and_wait();
      finish_line.arrive_and_wait();
      best_wall = std::min(best_wall, std::chrono::duration<double>(Clock::now() - start).count());
      best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    }
    for (std::thread& thread : pool) thread.join();
    std::printf("%d thread%s: %.3f s, %.0f MB/s in all, %.0f MB/s per thread; CPU %.3f s, %.2f ms per MB\n", threads,
                threads == 1 ? "" : "s", best_wall, threads * mb / best_wall, mb / best_wall, best_cpu,
                best_cpu * 1e3 / (threads * mb));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1e3);
  return 0;
}
