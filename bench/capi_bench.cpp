// Measures librscan through its C interface: rscan_scan with the reply text
// read back, over the sources of a stream of request lines, on 1 to N
// threads at once (each thread scans the whole set), in MB/s of source text
// per thread and in all; best of RUNS for each thread count.
//
// usage: capi_bench REQUESTS.jsonl [THREADS] [RUNS]
// The file holds one request per line (for instance a conformance set,
// decompressed); requests that do not decode are skipped.
#include <rscan/rscan.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "wire/json.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Source {
  std::string text;
  std::vector<uint64_t> excluded;
};

// Scans every source once; returns the number not accepted. The reply text
// is asked for, as a caller of the library would.
size_t scan_all(const std::vector<Source>& sources) {
  size_t rejected = 0;
  for (const Source& s : sources) {
    rscan_result* r = rscan_scan(s.text.data(), s.text.size(), s.excluded.data(), s.excluded.size() / 2);
    if (r == nullptr) std::abort();
    size_t length = 0;
    if (rscan_result_reply_json(r, &length) == nullptr) ++rejected;
    rscan_result_free(r);
  }
  return rejected;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REQUESTS.jsonl [THREADS] [RUNS]\n", argv[0]);
    return 2;
  }
  const int max_threads = argc > 2 ? std::atoi(argv[2]) : 2;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<Source> sources;
  size_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    rscan::Request request;
    if (!rscan::decode_request(line, request).ok()) continue;
    Source s{std::move(request.source), {}};
    for (const rscan::ExcludedRange& range : request.excluded) {
      s.excluded.push_back(range.first);
      s.excluded.push_back(range.last);
    }
    bytes += s.text.size();
    sources.push_back(std::move(s));
  }
  std::printf("librscan %s: %zu sources, %.1f MB, %zu not accepted\n", rscan_version(), sources.size(), bytes / 1e6,
              scan_all(sources));

  for (int threads = 1; threads <= max_threads; ++threads) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) pool.emplace_back([&] { scan_all(sources); });
      for (std::thread& thread : pool) thread.join();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%d thread%s: %.3f s, %.0f MB/s in all, %.0f MB/s per thread\n", threads, threads == 1 ? "" : "s", best,
                threads * bytes / 1e6 / best, bytes / 1e6 / best);
  }
  return 0;
}
