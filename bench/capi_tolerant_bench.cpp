// The cost of a tolerant scan on rejected sources. From the sources of a
// stream of request lines (one per line, e.g. Debian crate files made into
// requests), makes one mutant per source and edit class (the token edits of
// tests/fuzz/mutate.h, and a bracket dropped), keeps those the exact scan
// refuses, and times over RUNS rounds, taking the best of each:
//   exact(mutant)     rscan_scan_ranges of the mutant (which stops at the
//                     first error),
//   tolerant(mutant)  rscan_scan_tolerant of the mutant,
//   exact(original)   rscan_scan_ranges of the valid file it came from,
// in turn, source by source, so that the machine's load weighs on all three
// alike. Prints the totals and the ratios.
//
// usage: capi_tolerant_bench REQUESTS.jsonl [RUNS] [WORST.rs]
//   WORST.rs  where to write the mutant that cost most, to look into.
#include <rscan/rscan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/fuzz/mutate.h"
#include "wire/json.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Case {
  std::string original;
  std::string mutant;
};

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename Scan>
Clock::duration time_of(const std::string& source, Scan&& scan) {
  const Clock::time_point start = Clock::now();
  scan(source);
  return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capi_tolerant_bench REQUESTS.jsonl [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<Case> cases;
  using rscan::testing::Edit;
  for (std::string line; std::getline(in, line);) {
    rscan::Request request;
    if (!rscan::decode_request(line, request).ok()) continue;
    const std::string& source = request.source;
    const auto tokens = rscan::testing::token_extents(source);
    if (tokens.empty()) continue;
    rscan::testing::Random random{static_cast<uint32_t>(source.size())};
    for (Edit edit : {Edit::drop, Edit::duplicate, Edit::replace, Edit::insert}) {
      std::string mutant = rscan::testing::mutate(source, tokens, edit, random.below(tokens.size()), random);
      if (std::count(mutant.begin(), mutant.end(), '\n') != std::count(source.begin(), source.end(), '\n')) continue;
      rscan_result* r = rscan_scan_ranges(mutant.data(), mutant.size(), nullptr, 0);
      const bool refused = rscan_result_error_kind(r) == RSCAN_ERROR_NOT_RUST;
      rscan_result_free(r);
      if (refused) cases.push_back({source, std::move(mutant)});
    }
    // A bracket dropped.
    for (size_t at = source.size() / 2; at < source.size(); ++at) {
      if (source[at] == '{' || source[at] == '}' || source[at] == '(' || source[at] == ')') {
        std::string mutant = source;
        mutant.erase(at, 1);
        cases.push_back({source, std::move(mutant)});
        break;
      }
    }
  }
  std::vector<Clock::duration> best(3 * cases.size(), Clock::duration::max());
  for (int run = 0; run < runs; ++run) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const auto exact = [](const std::string& s) {
        rscan_result_free(rscan_scan_ranges(s.data(), s.size(), nullptr, 0));
      };
      const auto tolerant = [](const std::string& s) {
        rscan_tolerant_result_free(rscan_scan_tolerant(s.data(), s.size(), nullptr, 0));
      };
      best[3 * i] = std::min(best[3 * i], time_of(c.mutant, exact));
      best[3 * i + 1] = std::min(best[3 * i + 1], time_of(c.mutant, tolerant));
      best[3 * i + 2] = std::min(best[3 * i + 2], time_of(c.original, exact));
    }
  }
  double total[3] = {0, 0, 0};
  double worst_ratio = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    for (int k = 0; k < 3; ++k) total[k] += seconds_of(best[3 * i + k]);
    worst_ratio = std::max(worst_ratio, seconds_of(best[3 * i + 1]) / seconds_of(best[3 * i + 2]));
  }
  std::printf("%zu rejected mutants, best of %d runs each\n", cases.size(), runs);
  std::printf("exact(mutant)    %8.1f ms\n", total[0] * 1e3);
  std::printf("tolerant(mutant) %8.1f ms  (%.2f x exact(mutant), %.2f x exact(original))\n", total[1] * 1e3,
              total[1] / total[0], total[1] / total[2]);
  std::printf("exact(original)  %8.1f ms\n", total[2] * 1e3);
  std::printf("worst single mutant: tolerant %.2f x exact(original)\n", worst_ratio);
  // The mutants that cost most beyond their original's scan.
  std::vector<size_t> order(cases.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto excess = [&](size_t i) { return seconds_of(best[3 * i + 1]) - seconds_of(best[3 * i + 2]); };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return excess(a) > excess(b); });
  if (argc > 3 && !order.empty()) std::ofstream(argv[3], std::ios::binary) << cases[order[0]].mutant;
  for (size_t k = 0; k < std::min<size_t>(5, order.size()); ++k) {
    const size_t i = order[k];
    std::printf("  %zu bytes: tolerant %.3f ms, exact(original) %.3f ms\n", cases[i].original.size(),
                seconds_of(best[3 * i + 1]) * 1e3, seconds_of(best[3 * i + 2]) * 1e3);
  }
  return 0;
}
