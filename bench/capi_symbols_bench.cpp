// Measures the symbol scan against the lists' scan through the C interface,
// on one thread: `lists` is rscan_scan_ranges with every string of the three
// lists read through the accessors (what a caller that wants everything
// pays today), `symbols` is rscan_scan_symbols with every record read. The
// two run in turn, RUNS times each, and the best CPU time (user + system) of
// each is reported with the ratio; under valgrind --tool=callgrind, give one
// mode alone and compare the instruction counts of two runs.
//
// usage: capi_symbols_bench REQUESTS.jsonl [RUNS] [lists|symbols|both]
// The file holds one request per line (a conformance set, decompressed);
// requests that do not decode, and sources that are not accepted, are
// skipped.
#include <rscan/rscan.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wire/json.h"

namespace {

struct Source {
  std::string text;
  std::vector<rscan_range> excluded;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t run_lists(const std::vector<Source>& sources) {
  size_t sum = 0;
  size_t length = 0;
  for (const Source& s : sources) {
    rscan_result* r = rscan_scan_ranges(s.text.data(), s.text.size(), s.excluded.data(), s.excluded.size());
    for (size_t i = 0, n = rscan_result_definition_count(r); i < n; ++i) {
      rscan_result_definition(r, i, &length);
      sum += length;
    }
    for (size_t i = 0, n = rscan_result_import_count(r); i < n; ++i) {
      rscan_result_import_local_name(r, i, &length);
      sum += length;
      rscan_result_import_full_path(r, i, &length);
      sum += length;
    }
    for (size_t i = 0, n = rscan_result_path_count(r); i < n; ++i) {
      sum += rscan_result_path_line(r, i);
      rscan_result_path_text(r, i, &length);
      sum += length;
    }
    rscan_result_free(r);
  }
  return sum;
}

size_t run_symbols(const std::vector<Source>& sources) {
  size_t sum = 0;
  for (const Source& s : sources) {
    rscan_symbols* r = rscan_scan_symbols(s.text.data(), s.text.size(), s.excluded.data(), s.excluded.size());
    size_t n = 0;
    const rscan_symbol* symbols = rscan_symbols_symbols(r, &n);
    for (size_t i = 0; i < n; ++i) sum += symbols[i].line + symbols[i].name.length + symbols[i].scope.length;
    const rscan_import* imports = rscan_symbols_imports(r, &n);
    for (size_t i = 0; i < n; ++i) sum += imports[i].column + imports[i].full_path.length;
    const rscan_path* paths = rscan_symbols_paths(r, &n);
    for (size_t i = 0; i < n; ++i) sum += paths[i].column + paths[i].text.length;
    rscan_symbols_free(r);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capi_symbols_bench REQUESTS.jsonl [RUNS] [lists|symbols|both]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string mode = argc > 3 ? argv[3] : "both";
  std::vector<Source> sources;
  size_t bytes = 0;
  std::ifstream in(argv[1], std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    rscan::Request request;
    if (!rscan::decode_request(line, request).ok()) continue;
    rscan_result* r = rscan_scan(request.source.data(), request.source.size(), nullptr, 0);
    const bool ok = rscan_result_ok(r) != 0;
    rscan_result_free(r);
    if (!ok) continue;
    Source s;
    s.text = std::move(request.source);
    for (const auto& e : request.excluded) s.excluded.push_back({e.first, e.last});
    bytes += s.text.size();
    sources.push_back(std::move(s));
  }
  double best_lists = 1e300;
  double best_symbols = 1e300;
  size_t sum = 0;
  for (int i = 0; i < runs; ++i) {
    if (mode != "symbols") {
      const double t = cpu_seconds();
      sum += run_lists(sources);
      best_lists = std::min(best_lists, cpu_seconds() - t);
    }
    if (mode != "lists") {
      const double t = cpu_seconds();
      sum += run_symbols(sources);
      best_symbols = std::min(best_symbols, cpu_seconds() - t);
    }
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%zu sources, %.1f MB, best of %d (checksum %zu)\n", sources.size(), mb, runs, sum);
  if (mode != "symbols") std::printf("lists, every string read: %.3f s CPU, %.1f MB/s\n", best_lists, mb / best_lists);
  if (mode != "lists") std::printf("symbols, every record read: %.3f s CPU, %.1f MB/s\n", best_symbols, mb / best_symbols);
  if (mode == "both") std::printf("ratio symbols / lists: %.3f\n", best_symbols / best_lists);
  return 0;
}
