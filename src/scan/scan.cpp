// From source text to a filled Scan: prepare, lex, parse, walk.
#include "scan/scan.h"

#include <cstdint>
#include <vector>

#include "scan/walk.h"
#include "syntax/arena.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/source.h"

namespace rscan {

namespace {

// Per-request working memory, kept between requests so that a long run of
// requests reuses it instead of allocating afresh. Each request starts by
// clearing it; buffers that grew past a request's needs are shrunk back so
// that one huge request does not pin its memory for the rest of the run.
// Each thread has its own, so scans on different threads share nothing.
struct Workspace {
  syntax::TokenArray tokens;
  syntax::Arena arena;
  syntax::LineTable lines;

  void release_large() {
    constexpr size_t kKeepTokens = 1 << 18;
    if (tokens.items.capacity() > kKeepTokens) tokens = syntax::TokenArray();
    // The line table has room for a line per byte of the text.
    lines.release_if_larger(size_t{1} << 20);
    arena.reset();
  }
};

Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

// Prepares, lexes and parses `source`, then hands the tree and its line
// table to `walk`; the tree is released right after the walk.
template <typename Walk>
bool parse_and_walk(std::string_view source, std::string& error, Walk walk) {
  if (source.size() >= UINT32_MAX) {
    error = "source text too large (4 GiB or more)";
    return false;
  }
  Workspace& w = workspace();
  std::string_view text = syntax::prepare_source(source);
  bool ok = false;
  if (!syntax::lex(text, w.tokens, error, &w.lines)) {
    ok = false;
  } else {
    size_t path_count = 0;
    syntax::Node* root = syntax::parse_file(text, w.tokens, w.arena, error, &path_count);
    if (root) {
      walk(syntax::SyntaxTree{text, &w.tokens, root, path_count}, w.lines);
      ok = true;
    }
  }
  w.release_large();
  return ok;
}

}  // namespace

bool scan_source(std::string_view source, Scan& scan, std::string& error) {
  return parse_and_walk(source, error, [&](const syntax::SyntaxTree& tree, const syntax::LineTable& lines) {
    walk_file(scan, tree, lines);
  });
}

bool scan_source_text(std::string_view source, const std::vector<ExcludedRange>& excluded, ScanText& text,
                      std::string& error) {
  text.clear();
  return parse_and_walk(source, error, [&](const syntax::SyntaxTree& tree, const syntax::LineTable& lines) {
    walk_file_text(text, excluded, tree, lines);
  });
}

}  // namespace rscan
