// Throughput of the wire format: checking and decoding a multi-megabyte
// request line and encoding a reply with well over 100,000 entries. Prints
// MB/s, best of N runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "wire/json.h"
#include "wire/lines.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rust source of about `size` bytes, with the quotes, backslashes, tabs and
// line feeds that real files have.
std::string rust_source(size_t size) {
  std::string source;
  for (int n = 0; source.size() < size; ++n) {
    const std::string id = std::to_string(n);
    source += "/// Parses item " + id + " of a \"quoted\" list from C:\\data\\items.\n";
    source += "pub fn parse_" + id + "(input: &str) -> Result<Vec<u8>, Error> {\n";
    source += "\tlet pattern = \"\\\\d+\\t\\\"quoted\\\"\";\n";
    source += "    if input.is_empty() {\n        return Err(Error::new(\"empty input\"));\n    }\n";
    source += "    println!(\"{}\\n\", input); // \xE2\x86\x92 caf\xC3\xA9\n";
    source += "    Ok(input.bytes().map(|b| b.wrapping_add(" + id + " as u8)).collect())\n}\n\n";
  }
  return source;
}

template <typename Body>
double best_seconds(int runs, Body body) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  constexpr int runs = 15;

  const std::string source = rust_source(16 << 20);
  std::string line = R"({"excluded":[[10,20],[30,40]],"source":)";
  rscan::append_json_string(source, line);
  line += "}";
  bool valid = true;
  const double check = best_seconds(runs, [&] { valid = valid && rscan::is_valid_utf8(line); });
  if (!valid) {
    std::fprintf(stderr, "the request line is not UTF-8\n");
    return 1;
  }
  std::printf("UTF-8 check of the %.1f MB line: %.2f ms: %.0f MB/s\n", line.size() / 1e6, check * 1e3,
              line.size() / 1e6 / check);

  rscan::Request request;
  const double decode = best_seconds(runs, [&] {
    if (!rscan::decode_request(line, request).ok() || request.source.size() != source.size()) {
      std::fprintf(stderr, "decoding failed\n");
      std::exit(1);
    }
  });
  std::printf("decode: %.1f MB of source text (%.1f MB line) in %.2f ms: %.0f MB/s\n", source.size() / 1e6,
              line.size() / 1e6, decode * 1e3, source.size() / 1e6 / decode);

  // As the service decodes: over the line itself (a fresh copy each run,
  // made outside the timing).
  double in_place = 1e9;
  std::string buffer;
  for (int i = 0; i < runs; ++i) {
    buffer = line;
    rscan::RequestView view;
    const auto start = Clock::now();
    const bool ok = rscan::decode_request_in_place(buffer, view).ok();
    in_place = std::min(in_place, std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok || view.source != source) {
      std::fprintf(stderr, "decoding in place failed\n");
      return 1;
    }
  }
  std::printf("decode in place: %.1f MB of source text in %.2f ms: %.0f MB/s\n", source.size() / 1e6, in_place * 1e3,
              source.size() / 1e6 / in_place);

  rscan::Reply reply;
  for (int n = 0; n < 40'000; ++n) reply.definitions.push_back("parse_item_" + std::to_string(n));
  for (int n = 0; n < 30'000; ++n) {
    reply.imports.push_back({"Map" + std::to_string(n), "std::collections::hash_map::HashMap" + std::to_string(n)});
  }
  for (int n = 0; n < 100'000; ++n) {
    static const char* const paths[] = {"Vec", "Error::new", "std::fmt::Display", "Result"};
    reply.paths.push_back({static_cast<uint64_t>(n * 3 + 1), paths[n % 4]});
  }
  const size_t entries = reply.definitions.size() + reply.imports.size() + reply.paths.size();
  std::string out;
  const double encode = best_seconds(runs, [&] {
    // As in the service, the reply text is reused from one request to the next.
    out.clear();
    rscan::encode_reply(reply, out);
  });
  std::printf("encode: %zu entries, %.1f MB reply in %.2f ms: %.0f MB/s\n", entries, out.size() / 1e6, encode * 1e3,
              out.size() / 1e6 / encode);
  return 0;
}
