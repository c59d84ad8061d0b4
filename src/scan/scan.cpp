// From source text to a filled Scan: prepare, lex, parse, walk.
#include "scan/scan.h"

#include <cstdint>
#include <vector>

#include "scan/refused_lex.h"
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
  // How many KeepRefusedLex live on this thread, and what the last scan
  // kept of the source it refused (refused_lex.h).
  int keepers = 0;
  const char* refused_source = nullptr;
  size_t refused_size = 0;
  bool refused = false;
  RefusedLex refusal;

  void release_large() {
    // Tokens take about 1.3 bytes per byte of real code: this keeps the
    // tokens of sources up to about 3 MB backed.
    constexpr size_t kKeepTokenBytes = size_t{4} << 20;
    tokens.release(kKeepTokenBytes);
    // The line table has room for a line per byte of the text.
    lines.release_if_larger(size_t{1} << 20);
    arena.reset();
  }
};

Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

// Keeps what a refused scan of `source` lexed (refused_lex.h), unless a
// limit refused it, or the parse left tokens it cannot give back as lexed
// (the tolerant scan then lexes the source again).
void keep_refusal(Workspace& w, std::string_view source, std::string_view text, bool lexed,
                  const std::string& error) {
  if (error.find("nesting too deep") != std::string::npos) return;
  if (lexed && !syntax::restore_lexed_tokens(text, w.tokens)) return;
  w.refused = true;
  w.refused_source = source.data();
  w.refused_size = source.size();
  RefusedLex& r = w.refusal;
  r.text = text;
  r.lexed = lexed;
  r.tokens = &w.tokens;
  r.lines = &w.lines;
  r.lex_error.clear();
  if (!lexed) r.lex_error = error;
}

// Prepares and lexes `source`, then has `parse_and_walk` parse and walk it
// with the workspace's tokens, line table and arena.
template <typename ParseAndWalk>
bool scan_with(std::string_view source, std::string& error, ParseAndWalk parse_and_walk) {
  if (source.size() >= UINT32_MAX) {
    error = "source text too large (4 GiB or more)";
    return false;
  }
  Workspace& w = workspace();
  // The workspace is made ready for the next request however this one
  // ends, also when running out of memory throws (see ThrowWhenExhausted).
  struct Release {
    Workspace& w;
    ~Release() {
      if (w.refused) {
        // Kept for the tolerant scan of the same source: only the arena
        // goes.
        w.arena.reset();
      } else {
        w.release_large();
      }
    }
  } release{w};
  if (w.refused) w.refused = false;
  std::string_view text = syntax::prepare_source(source);
  const bool lexed = syntax::lex(text, w.tokens, error, &w.lines);
  bool ok = lexed;
  if (ok) {
    w.arena.prepare(w.tokens.size());
    ok = parse_and_walk(text, w);
  }
  if (!ok && w.keepers > 0) [[unlikely]]
    keep_refusal(w, source, text, lexed, error);
  return ok;
}

}  // namespace

KeepRefusedLex::KeepRefusedLex() { ++workspace().keepers; }

KeepRefusedLex::~KeepRefusedLex() {
  Workspace& w = workspace();
  if (--w.keepers == 0 && w.refused) {
    w.refused = false;
    w.release_large();
  }
}

const RefusedLex* refused_lex(std::string_view source) {
  Workspace& w = workspace();
  if (!w.refused || w.refused_source != source.data() || w.refused_size != source.size()) return nullptr;
  return &w.refusal;
}

bool scan_source(std::string_view source, Scan& scan, std::string& error) {
  return scan_with(source, error, [&](std::string_view text, Workspace& w) {
    return walk_file(scan, text, w.tokens, w.lines, w.arena, error);
  });
}

bool scan_source_text(std::string_view source, const std::vector<ExcludedRange>& excluded, ScanText& text,
                      std::string& error) {
  text.clear();
  return scan_with(source, error, [&](std::string_view prepared, Workspace& w) {
    return walk_file_text(text, excluded, prepared, w.tokens, w.lines, w.arena, error);
  });
}

bool scan_source_with(std::string_view source, std::string& error, PreparedWalk walk, void* context) {
  return scan_with(source, error, [&](std::string_view prepared, Workspace& w) {
    return walk(context, prepared, w.tokens, w.lines, w.arena, error);
  });
}

}  // namespace rscan
