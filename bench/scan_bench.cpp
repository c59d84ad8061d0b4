// Measures the scan's phases over a stream of request lines: preparation
// and lexing (with the line table the lexer records), parsing, and the
// walk, each in MB/s of source text, plus the whole scan (and the scan as
// the service runs it, each item walked as soon as it is parsed) and the peak
// resident memory of the process (which holds all the sources at once).
// The walk writes the reply's lists as JSON text, as the service does.
//
// usage: scan_bench REQUESTS.jsonl [RUNS]
// The file holds one request per line (for instance a conformance set,
// decompressed); lines whose source does not parse are counted and skipped.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "scan/walk.h"
#include "syntax/arena.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/source.h"
#include "wire/json.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REQUESTS.jsonl [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::string> sources;
  std::vector<std::vector<rscan::ExcludedRange>> ranges;
  size_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    rscan::Request request;
    if (!rscan::decode_request(line, request).ok()) continue;
    bytes += request.source.size();
    sources.push_back(std::move(request.source));
    ranges.push_back(std::move(request.excluded));
  }
  std::printf("%zu sources, %.1f MB\n", sources.size(), bytes / 1e6);

  double best_lex = 1e9, best_parse = 1e9, best_walk = 1e9, best_total = 1e9;
  size_t rejected = 0;
  rscan::syntax::TokenArray tokens;
  rscan::syntax::Arena arena;
  rscan::syntax::LineTable lines;
  rscan::ScanText lists;
  for (int run = 0; run < runs; ++run) {
    double lex_s = 0, parse_s = 0, walk_s = 0;
    rejected = 0;
    auto run_start = Clock::now();
    for (size_t i = 0; i < sources.size(); ++i) {
      std::string error;
      auto t0 = Clock::now();
      std::string_view text = rscan::syntax::prepare_source(sources[i]);
      bool ok = rscan::syntax::lex(text, tokens, error, &lines);
      auto t1 = Clock::now();
      rscan::syntax::Node* root = ok ? rscan::syntax::parse_file(text, tokens, arena, error) : nullptr;
      auto t2 = Clock::now();
      if (root) {
        // The walk as the service runs it: the reply's JSON text written
        // straight into buffers reused from one source to the next.
        lists.clear();
        rscan::walk_tree_text(lists, ranges[i], rscan::syntax::SyntaxTree{text, &tokens, root}, lines);
      } else {
        ++rejected;
      }
      auto t3 = Clock::now();
      arena.reset();
      lex_s += std::chrono::duration<double>(t1 - t0).count();
      parse_s += std::chrono::duration<double>(t2 - t1).count();
      walk_s += std::chrono::duration<double>(t3 - t2).count();
    }
    double total = std::chrono::duration<double>(Clock::now() - run_start).count();
    best_lex = std::min(best_lex, lex_s);
    best_parse = std::min(best_parse, parse_s);
    best_walk = std::min(best_walk, walk_s);
    best_total = std::min(best_total, total);
  }
  // The scan as the service runs it: each part of a file walked as soon as
  // it is parsed, with the tree of one item held at a time.
  double best_parts = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto run_start = Clock::now();
    for (size_t i = 0; i < sources.size(); ++i) {
      std::string error;
      std::string_view text = rscan::syntax::prepare_source(sources[i]);
      lists.clear();
      if (rscan::syntax::lex(text, tokens, error, &lines)) {
        (void)rscan::walk_file_text(lists, ranges[i], text, tokens, lines, arena, error);
      }
      arena.reset();
    }
    best_parts = std::min(best_parts, std::chrono::duration<double>(Clock::now() - run_start).count());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double mb = bytes / 1e6;
  std::printf("rejected sources: %zu\n", rejected);
  std::printf("prepare+lex   %8.1f MB/s  (%.3f s, line table included)\n", mb / best_lex, best_lex);
  std::printf("parse         %8.1f MB/s  (%.3f s)\n", mb / best_parse, best_parse);
  std::printf("lex+parse     %8.1f MB/s\n", mb / (best_lex + best_parse));
  std::printf("walk          %8.1f MB/s  (%.3f s)\n", mb / best_walk, best_walk);
  std::printf("whole scan    %8.1f MB/s  (%.3f s, best of %d)\n", mb / best_total, best_total, runs);
  std::printf("scan by parts %8.1f MB/s  (%.3f s: each item walked once parsed, as the service does)\n",
              mb / best_parts, best_parts);
  std::printf("peak resident %8.1f MB (the sources themselves: %.1f MB)\n", usage.ru_maxrss / 1024.0, mb);
  return 0;
}
