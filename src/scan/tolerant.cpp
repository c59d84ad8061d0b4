// The tolerant scan. A source the exact scan accepts costs nothing more: the
// exact scan runs first and its answer stands. Otherwise the source is read
// again in two steps, each of which leaves out only whole items of the file:
//   1. If it does not lex (a bracket dropped or added, a quote inserted), it
//      is cut into runs of lines at the lines where a top-level item begins
//      (at column 1, after a line that ends an item); each run that does not
//      lex on its own is blanked (every character but the line feeds becomes
//      a space), which keeps every line's number, and the rest lexes.
//   2. The tokens are parsed item by item; an item that does not parse is
//      left out up to the next line that can begin an item
//      (syntax/recovery.h).
// The lines of what was left out become excluded ranges for the walk of the
// rest, so that items sharing a line with the damage are treated exactly as
// an excluded range treats them.
#include "scan/tolerant.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "scan/refused_lex.h"
#include "scan/walk.h"
#include "syntax/arena.h"
#include "syntax/lexer.h"
#include "syntax/recovery.h"
#include "syntax/source.h"

namespace rscan {

namespace {

// The tolerant scan's working memory, kept per thread as the exact scan's is.
struct TolerantWorkspace {
  syntax::TokenArray tokens;
  // The tokens and lines of one run of lines lexed on its own (lexing
  // without a line table of its own would map a fresh one every time).
  syntax::TokenArray run_tokens;
  syntax::LineTable run_lines;
  syntax::Arena arena;
  syntax::LineTable lines;
  std::string blanked;
  std::vector<syntax::DamagedSpan> damaged;
  // The lines of a text that does not lex, with their offsets.
  std::vector<std::string_view> line_views;
  std::vector<size_t> line_offsets;

  void release_large() {
    constexpr size_t kKeepTokenBytes = size_t{4} << 20;
    tokens.release(kKeepTokenBytes);
    run_tokens.release(kKeepTokenBytes);
    lines.release_if_larger(size_t{1} << 20);
    run_lines.release_if_larger(size_t{1} << 20);
    arena.reset();
    if (blanked.capacity() > kKeepTokenBytes) std::string().swap(blanked);
    damaged.clear();
    if (line_offsets.capacity() > (size_t{1} << 16)) {
      std::vector<std::string_view>().swap(line_views);
      std::vector<size_t>().swap(line_offsets);
    }
  }
};

TolerantWorkspace& workspace() {
  thread_local TolerantWorkspace w;
  return w;
}

// Splits a lexer message "line L, column C: what" into its parts.
void read_message(std::string_view message, uint64_t line_offset, Problem& p) {
  p.message.assign(message);
  constexpr std::string_view kLine = "line ";
  if (!message.starts_with(kLine)) return;
  const char* s = message.data() + kLine.size();
  const char* e = message.data() + message.size();
  uint64_t line = 0;
  uint64_t column = 0;
  auto r = std::from_chars(s, e, line);
  if (r.ec != std::errc{} || e - r.ptr < 9 || std::string_view(r.ptr, 9) != ", column ") return;
  r = std::from_chars(r.ptr + 9, e, column);
  if (r.ec != std::errc{} || e - r.ptr < 2 || r.ptr[0] != ':' || r.ptr[1] != ' ') return;
  p.line = line + line_offset;
  p.column = column;
  p.message.assign(r.ptr + 2, e);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether a line (without its line feed) begins, at column 1, with what
// begins a top-level item.
bool begins_item(std::string_view line) {
  static constexpr std::string_view kWords[] = {"fn",     "pub",   "struct", "enum",       "impl", "trait",
                                                "mod",    "use",   "const",  "static",     "type", "extern",
                                                "unsafe", "async", "union",  "macro_rules"};
  if (line.starts_with("#[") || line.starts_with("///")) return true;
  for (std::string_view w : kWords) {
    if (line.starts_with(w) && (line.size() == w.size() || !is_word_char(line[w.size()]))) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the code before line `i` (the last line before it that is neither
// blank nor a plain comment) ends an item, or there is none.
bool after_item_end(const std::vector<std::string_view>& lines, size_t i) {
  while (i > 0) {
    const std::string_view t = trim(lines[--i]);
    if (t.empty()) continue;
    if (t.starts_with("//") && !t.starts_with("///")) {
      if (t.starts_with("//!")) return true;
      continue;
    }
    if (t.back() == '}' || t.back() == ';') return true;
    return t.starts_with("#![") && t.back() == ']';
  }
  return true;
}

size_t indent_of(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// Step 1: finds the smallest runs of lines that keep the text from lexing
// and blanks them. The file is cut into runs where top-level items begin;
// a run that does not lex on its own and is a block (its first line ends
// with `{`, its last begins with `}`) is cut again inside, at the lines of
// its body's own indentation that begin a line of code after one that ended
// one, and so on down; the innermost runs that still do not lex are blanked,
// so long as that makes their enclosing run lex, else the enclosing run is.
class Blanker {
 public:
  Blanker(std::string_view text, TolerantWorkspace& w, std::vector<Problem>& problems)
      : text_(text), w_(w), problems_(problems), lines_(w.line_views), offsets_(w.line_offsets) {
    lines_.clear();
    offsets_.clear();
    for (size_t pos = 0;;) {
      const size_t nl = text.find('\n', pos);
      offsets_.push_back(pos);
      if (nl == std::string_view::npos) {
        lines_.push_back(text.substr(pos));
        break;
      }
      lines_.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    offsets_.push_back(text.size());
  }

  // Returns false when nothing was blanked.
  bool run() {
    std::vector<size_t> starts;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i == 0 || (begins_item(lines_[i]) && after_item_end(lines_, i))) starts.push_back(i);
    }
    starts.push_back(lines_.size());
    w_.blanked.assign(text_);
    for (size_t k = 0; k + 1 < starts.size(); ++k) fix(starts[k], starts[k + 1], 0);
    return !problems_.empty();
  }

 private:
  std::string_view view(size_t a, size_t b) const {
    return std::string_view(w_.blanked).substr(offsets_[a], offsets_[b] - offsets_[a]);
  }
  bool lexes(size_t a, size_t b, std::string& message) {
    return syntax::lex(view(a, b), w_.run_tokens, message, &w_.run_lines);
  }
  void blank(size_t a, size_t b) {
    for (size_t i = offsets_[a]; i < offsets_[b]; ++i) {
      if (w_.blanked[i] != '\n') w_.blanked[i] = ' ';
    }
  }
  void restore(size_t a, size_t b) {
    for (size_t i = offsets_[a]; i < offsets_[b]; ++i) w_.blanked[i] = text_[i];
  }

  // Makes lines [a, b) lex, blanking what it must.
  void fix(size_t a, size_t b, int depth) {
    std::string message;
    if (lexes(a, b, message)) return;
    if (depth < 64 && fix_inside(a, b, depth)) return;
    blank(a, b);
    Problem& p = problems_.emplace_back();
    read_message(message, a, p);
    p.first_line = a + 1;
    p.last_line = b;
  }

  // Tries to make the block [a, b) lex by fixing the runs of its body.
  bool fix_inside(size_t a, size_t b, int depth) {
    if (b - a < 3) return false;
    // The block's head: the first line at the run's indentation that ends
    // with `{` (after attributes, doc comments, parameters on lines of their
    // own).
    const size_t indent = indent_of(lines_[a]);
    size_t head = a;
    while (head < b - 1 && !(indent_of(lines_[head]) == indent && trim(lines_[head]).ends_with('{'))) ++head;
    // Its tail: the last line that is not blank, which must close it.
    size_t last = b - 1;
    while (last > head && trim(lines_[last]).empty()) --last;
    if (head + 1 >= last || trim(lines_[last]).front() != '}') return false;
    size_t first = head + 1;
    while (first < last && trim(lines_[first]).empty()) ++first;
    if (first == last) return false;
    const size_t base = indent_of(lines_[first]);
    if (base <= indent) return false;
    std::vector<size_t> starts{first};
    for (size_t i = first + 1; i < last; ++i) {
      const std::string_view line = lines_[i];
      const std::string_view t = trim(line);
      if (t.empty() || indent_of(line) != base) continue;
      const char c = t.front();
      if (c == '}' || c == ')' || c == ']' || c == '.' || c == '?' || c == '+' || c == '-' || c == '*' || c == '/' ||
          c == '|' || c == '&' || c == '=' || c == '<' || c == '>' || c == ',' || c == ';' || c == ':') {
        continue;
      }
      // The line of code before it must have ended something.
      size_t j = i;
      std::string_view prev;
      while (j > first) {
        prev = trim(lines_[--j]);
        if (!prev.empty() && !(prev.starts_with("//") && !prev.starts_with("///"))) break;
        prev = {};
      }
      if (prev.empty()) continue;
      const char e = prev.back();
      if (e == ';' || e == '}' || e == ',') starts.push_back(i);
    }
    starts.push_back(last);
    const size_t problems_before = problems_.size();
    for (size_t k = 0; k + 1 < starts.size(); ++k) fix(starts[k], starts[k + 1], depth + 1);
    std::string message;
    if (problems_.size() > problems_before && lexes(a, b, message)) return true;
    // Blanking inside was not enough: undo it.
    for (size_t k = problems_before; k < problems_.size(); ++k) {
      restore(problems_[k].first_line - 1, problems_[k].last_line);
    }
    problems_.resize(problems_before);
    return false;
  }

  std::string_view text_;
  TolerantWorkspace& w_;
  std::vector<Problem>& problems_;
  std::vector<std::string_view>& lines_;
  std::vector<size_t>& offsets_;
};

}  // namespace

bool is_limit_error(std::string_view error) {
  return error.find("nesting too deep") != std::string_view::npos ||
         error.find("source text too large") != std::string_view::npos;
}

bool scan_source_tolerant(std::string_view source, Scan& scan, std::vector<Problem>& problems, std::string& error) {
  problems.clear();
  const KeepRefusedLex keep;
  if (scan_source(source, scan, error)) return true;
  if (is_limit_error(error)) return false;
  error.clear();
  scan.definitions.clear();
  scan.import_pairs.clear();
  scan.paths.clear();
  ScanText lists;
  if (!scan_source_recovering(source, scan.excluded, lists, problems, error)) return false;
  read_scan_text(lists, scan);
  return true;
}

bool scan_source_recovering(std::string_view source, const std::vector<ExcludedRange>& given, ScanText& lists,
                            std::vector<Problem>& problems, std::string& error) {
  lists.clear();
  const RecoveredWalk walk = [](void* context, const std::vector<ExcludedRange>& excluded,
                                const syntax::SyntaxTree& tree, const syntax::LineTable& lines,
                                const std::vector<syntax::DamagedSpan>&) {
    walk_tree_text(*static_cast<ScanText*>(context), excluded, tree, lines);
  };
  return recover_source(source, given, problems, error, walk, &lists);
}

bool recover_source(std::string_view source, const std::vector<ExcludedRange>& given, std::vector<Problem>& problems,
                    std::string& error, RecoveredWalk walk, void* context) {
  problems.clear();
  TolerantWorkspace& w = workspace();
  // The exact scan just made of this source, when it kept what it lexed,
  // saves lexing it again.
  const RefusedLex* refused = refused_lex(source);
  const std::string_view text = refused != nullptr ? refused->text : syntax::prepare_source(source);
  std::string_view lexed = text;
  syntax::TokenArray* tokens = &w.tokens;
  syntax::LineTable* line_table = &w.lines;
  std::string message;
  bool ok = false;
  if (refused != nullptr && refused->lexed) {
    tokens = refused->tokens;
    line_table = refused->lines;
    ok = true;
  } else if (refused != nullptr) {
    message = refused->lex_error;
  } else {
    ok = syntax::lex(text, w.tokens, message, &w.lines);
  }
  if (!ok && Blanker(text, w, problems).run()) {
    lexed = w.blanked;
    message.clear();
    ok = syntax::lex(lexed, w.tokens, message, &w.lines);
  }
  if (!ok) {
    // Nothing lexes: the whole file is left out.
    problems.clear();
    Problem& p = problems.emplace_back();
    read_message(message, 0, p);
    p.first_line = 1;
    p.last_line = 1 + static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    w.release_large();
    return true;
  }

  syntax::TokenArray& toks = *tokens;
  const syntax::LineTable& lines = *line_table;
  w.arena.prepare(toks.size());
  syntax::Node* root = syntax::parse_file_tolerant(lexed, toks, w.arena, lines, w.damaged, error);
  if (root == nullptr) {
    problems.clear();
    w.release_large();
    return false;
  }
  const syntax::TokenIndex end = static_cast<syntax::TokenIndex>(toks.size() - 1);
  for (const syntax::DamagedSpan& d : w.damaged) {
    Problem& p = problems.emplace_back();
    const uint32_t at = toks[std::min(d.error_at, end)].start;
    p.line = lines.line_of(at);
    p.column = lines.column_of(text, at);
    p.message = d.message;
    // The region runs from the line after the token before the span (the
    // lines between hold no token) to the line before the token after it,
    // or to that token's own line when it follows on the span's last line.
    p.first_line = lines.line_of(toks[d.first].start);
    if (d.first > 0) p.first_line = std::min(p.first_line, lines.line_of(toks.end_of(d.first - 1)) + 1);
    const uint32_t after = toks[d.last + 1].start;
    p.last_line = lines.line_of(after);
    if (d.last + 1 < end && p.last_line > lines.line_of(toks.end_of(d.last))) --p.last_line;
  }
  std::sort(problems.begin(), problems.end(),
            [](const Problem& a, const Problem& b) { return a.first_line < b.first_line; });
  // Regions that overlap are one damage (blanked lines that broke the item
  // around them): one problem, with the union of the lines and the error
  // found first in the text.
  size_t kept = 0;
  for (size_t i = 0; i < problems.size(); ++i) {
    if (kept > 0 && problems[i].first_line <= problems[kept - 1].last_line) {
      Problem& into = problems[kept - 1];
      into.last_line = std::max(into.last_line, problems[i].last_line);
      if (std::pair(problems[i].line, problems[i].column) < std::pair(into.line, into.column)) {
        into.line = problems[i].line;
        into.column = problems[i].column;
        into.message = std::move(problems[i].message);
      }
    } else {
      if (kept != i) problems[kept] = std::move(problems[i]);
      ++kept;
    }
  }
  problems.resize(kept);
  std::vector<ExcludedRange> excluded = given;
  for (const Problem& p : problems) excluded.push_back(ExcludedRange{p.first_line, p.last_line});
  const syntax::SyntaxTree tree{lexed, &toks, root};
  walk(context, excluded, tree, lines, w.damaged);
  w.release_large();
  return true;
}

void read_scan_text(const ScanText& lists, Scan& scan) {
  // Every string in the lists is between quotes and holds none (see
  // ScanText), so each is found by its quotes.
  const auto strings = [](std::string_view text, auto&& take) {
    for (size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
      const size_t close = text.find('"', at + 1);
      take(text.substr(at + 1, close - at - 1), text.substr(0, at));
      at = close + 1;
    }
  };
  strings(lists.definitions.view(), [&](std::string_view s, std::string_view) { scan.definitions.emplace_back(s); });
  bool local = true;
  strings(lists.imports.view(), [&](std::string_view s, std::string_view) {
    if (local) {
      scan.import_pairs.push_back(ImportPair{std::string(s), {}});
    } else {
      scan.import_pairs.back().full_path.assign(s);
    }
    local = !local;
  });
  strings(lists.paths.view(), [&](std::string_view s, std::string_view before) {
    // The line is the number after the last `[` before the string.
    const size_t open = before.rfind('[');
    uint64_t line = 0;
    std::from_chars(before.data() + open + 1, before.data() + before.size(), line);
    scan.paths.push_back(PathRecord{line, std::string(s)});
  });
}

}  // namespace rscan
