// Lexing throughput: prepare_source + lex, with the line table the lexer
// records, over many sources.
//
// Usage: lex_bench [--runs N] [--errors] FILE...
//   A FILE ending in .jsonl holds one JSON object per line; the string value
//   of each "source" key is one source (decompress request files first, e.g.
//   `zcat requests.jsonl.gz > /tmp/r.jsonl`). Any other FILE is one source.
// Prints the number of sources, bytes, tokens, rejected sources, and the best
// of N runs in MB/s (1 MB = 10^6 bytes). --errors also prints each rejected
// source's index and message.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/source.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

uint32_t hex4(const std::string& s, size_t i) {
  if (i + 4 > s.size()) return 0xFFFD;
  return static_cast<uint32_t>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
}

// Decodes the JSON string whose opening quote is at `i`; moves `i` past it.
std::string json_string(const std::string& s, size_t& i) {
  std::string out;
  ++i;
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        uint32_t c = hex4(s, i);
        i += 4;
        // A surrogate pair encodes one character.
        if (c >= 0xD800 && c < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          const uint32_t low = hex4(s, i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        append_utf8(out, c);
        break;
      }
      default:
        out += e;
        break;
    }
  }
  ++i;
  return out;
}

void add_jsonl_sources(const std::string& data, std::vector<std::string>& sources) {
  static constexpr std::string_view kKey = "\"source\":";
  size_t pos = 0;
  while ((pos = data.find(kKey, pos)) != std::string::npos) {
    pos += kKey.size();
    while (pos < data.size() && data[pos] == ' ') ++pos;
    if (pos < data.size() && data[pos] == '"') sources.push_back(json_string(data, pos));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool print_errors = false;
  std::vector<std::string> sources;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
      continue;
    }
    if (std::strcmp(argv[a], "--errors") == 0) {
      print_errors = true;
      continue;
    }
    const std::string data = read_file(argv[a]);
    const std::string_view name = argv[a];
    if (name.size() >= 6 && name.substr(name.size() - 6) == ".jsonl") {
      add_jsonl_sources(data, sources);
    } else {
      sources.push_back(data);
    }
  }
  if (sources.empty()) {
    std::cerr << "usage: lex_bench [--runs N] [--errors] FILE...\n";
    return 2;
  }
  size_t bytes = 0;
  for (const std::string& s : sources) bytes += s.size();

  rscan::syntax::TokenArray tokens;
  std::string error;
  rscan::syntax::LineTable lines;
  double best = 1e100;
  size_t token_count = 0;
  size_t rejected = 0;
  for (int run = 0; run < runs; ++run) {
    token_count = 0;
    rejected = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sources.size(); ++i) {
      const std::string_view text = rscan::syntax::prepare_source(sources[i]);
      // The line table as rscan gets it: recorded by the lexer as it goes.
      if (rscan::syntax::lex(text, tokens, error, &lines)) {
        token_count += tokens.size();
      } else {
        ++rejected;
        if (print_errors && run == 0) std::printf("source %zu: %s\n", i, error.c_str());
      }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  std::printf("%zu sources, %zu bytes, %zu tokens, %zu rejected\n", sources.size(), bytes, token_count, rejected);
  std::printf("best of %d runs: %.3f s, %.1f MB/s\n", runs, best, bytes / best / 1e6);
  return 0;
}
