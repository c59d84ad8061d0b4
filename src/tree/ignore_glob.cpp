// Compiling and matching gitignore patterns, with git's wildmatch rules:
// `*` and `?` and bracket expressions never match '/', `**` bounded by '/'
// (or the pattern's ends) crosses directories, anything else is a byte.
// A general pattern runs as a set of automaton states over the path's
// bytes, so that no pattern costs more than its length times the path's,
// whatever its stars; most patterns never get there (a literal name, a
// `*.ext` suffix, a `name*` prefix).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tree/ignore_internal.h"

namespace rscan::tree {

namespace {

using Compiled = IgnoreFile::Compiled;
using Kind = Compiled::Kind;

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// git's trimming of a line: trailing spaces go unless the last is escaped
// with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t keep = line.size();
  bool in_spaces = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (!in_spaces) {
        in_spaces = true;
        keep = i;
      }
      continue;
    }
    if (c == '\\') {
      ++i;
      if (i == line.size()) return line;
    }
    in_spaces = false;
  }
  return in_spaces ? line.substr(0, keep) : line;
}

void set_bit(std::array<uint64_t, 4>& bits, unsigned c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
bool has_bit(const std::array<uint64_t, 4>& bits, unsigned c) { return (bits[c >> 6] >> (c & 63)) & 1; }

// The character classes of git's wildmatch, ASCII only.
bool class_member(std::string_view name, unsigned c, bool& known) {
  known = true;
  const bool lower = c >= 'a' && c <= 'z';
  const bool upper = c >= 'A' && c <= 'Z';
  const bool digit = c >= '0' && c <= '9';
  const bool graph = c >= 0x21 && c <= 0x7e;
  if (name == "alnum") return lower || upper || digit;
  if (name == "alpha") return lower || upper;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return c >= 0x20 && c <= 0x7e;
  if (name == "punct") return graph && !lower && !upper && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// Parses the bracket expression whose '[' is at p[i]; on success sets `i`
// to its closing ']' and fills `bits`. As git: the first member may be ']',
// `!` or `^` negates, `a-z` is a range unless '-' is first or last, a
// backslash escapes, `[:name:]` is a class; unclosed or an unknown class
// means the pattern can never match.
bool parse_bracket(std::string_view p, size_t& i, std::array<uint64_t, 4>& bits, std::string* error) {
  bits = {};
  size_t j = i + 1;
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (j >= p.size()) return fail("unclosed '['");
  unsigned c = static_cast<unsigned char>(p[j]);
  if (c == '^') c = '!';
  const bool negated = c == '!';
  if (negated) {
    ++j;
    if (j >= p.size()) return fail("unclosed '['");
    c = static_cast<unsigned char>(p[j]);
  }
  unsigned prev = 0;
  for (;;) {
    if (c == '\\') {
      ++j;
      if (j >= p.size()) return fail("unclosed '['");
      c = static_cast<unsigned char>(p[j]);
      set_bit(bits, c);
    } else if (c == '-' && prev != 0 && j + 1 < p.size() && p[j + 1] != ']') {
      ++j;
      c = static_cast<unsigned char>(p[j]);
      if (c == '\\') {
        ++j;
        if (j >= p.size()) return fail("unclosed '['");
        c = static_cast<unsigned char>(p[j]);
      }
      for (unsigned k = prev; k <= c; ++k) set_bit(bits, k);
      c = 0;
    } else if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const size_t s = j + 2;
      size_t e = s;
      while (e < p.size() && p[e] != ']') ++e;
      if (e >= p.size()) return fail("unclosed '['");
      if (e == s || p[e - 1] != ':') {
        // Not a class: the '[' is a member and the scan goes on after it.
        set_bit(bits, '[');
      } else {
        const std::string_view name = p.substr(s, e - s - 1);
        bool known = true;
        for (unsigned k = 0; k < 256 && known; ++k) {
          if (class_member(name, k, known)) set_bit(bits, k);
        }
        if (!known) return fail("unknown character class");
        c = 0;
        j = e;
      }
    } else {
      set_bit(bits, c);
    }
    prev = c;
    ++j;
    if (j >= p.size()) return fail("unclosed '['");
    c = static_cast<unsigned char>(p[j]);
    if (c == ']') break;
  }
  if (negated) {
    for (auto& word : bits) word = ~word;
  }
  bits['/' >> 6] &= ~(uint64_t{1} << ('/' & 63));
  i = j;
  return true;
}

// Runs the automaton of `ops` over `a` then `b`.
class Automaton {
 public:
  Automaton(const GlobOp* ops, uint32_t size, const std::vector<std::array<uint64_t, 4>>& brackets)
      : ops_(ops), size_(size), brackets_(brackets), words_((size + 64) / 64) {}

  bool run(std::string_view text) const {
    if (words_ <= 4) {
      uint64_t a[4];
      uint64_t b[4];
      return run_with(text, a, b);
    }
    thread_local std::vector<uint64_t> scratch;
    if (scratch.size() < 2 * words_) scratch.resize(2 * words_);
    return run_with(text, scratch.data(), scratch.data() + words_);
  }

 private:
  static void set(uint64_t* s, uint32_t i) { s[i >> 6] |= uint64_t{1} << (i & 63); }

  // Adds the states reached from those in `s` without a byte.
  void close(uint64_t* s) const {
    for (uint32_t w = 0; w < words_; ++w) {
      // Bits set while this word is scanned lie above the one being
      // looked at, so one pass in ascending order reaches them all.
      for (uint32_t bit = 0; bit < 64; ++bit) {
        if (((s[w] >> bit) & 1) == 0) {
          if ((s[w] >> bit) == 0) break;
          continue;
        }
        const uint32_t i = w * 64 + bit;
        if (i >= size_) break;
        const GlobOp::Code code = ops_[i].code;
        if (code == GlobOp::star || code == GlobOp::star_star) {
          set(s, i + 1);
        } else if (code == GlobOp::dirs) {
          set(s, i + 1);
          set(s, i + 2);
        }
      }
    }
  }

  bool run_with(std::string_view text, uint64_t* cur, uint64_t* next) const {
    std::fill(cur, cur + words_, 0);
    set(cur, 0);
    close(cur);
    for (const char ch : text) {
      const unsigned char c = static_cast<unsigned char>(ch);
      std::fill(next, next + words_, 0);
      bool any = false;
      for (uint32_t w = 0; w < words_; ++w) {
        uint64_t bits = cur[w];
        while (bits != 0) {
          const uint32_t i = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
          bits &= bits - 1;
          if (i >= size_) break;
          const GlobOp& op = ops_[i];
          switch (op.code) {
            case GlobOp::literal:
              if (c == op.byte) set(next, i + 1), any = true;
              break;
            case GlobOp::any:
              if (c != '/') set(next, i + 1), any = true;
              break;
            case GlobOp::bracket:
              if (has_bit(brackets_[op.bracket_index], c)) set(next, i + 1), any = true;
              break;
            case GlobOp::star:
              if (c != '/') set(next, i), any = true;
              break;
            case GlobOp::star_star:
              set(next, i), any = true;
              break;
            case GlobOp::dirs:
              break;
            case GlobOp::dirs_loop:
              set(next, i), any = true;
              if (c == '/') set(next, i + 1);
              break;
          }
        }
      }
      if (!any) return false;
      close(next);
      std::swap(cur, next);
    }
    return (cur[size_ >> 6] >> (size_ & 63)) & 1;
  }

  const GlobOp* ops_;
  uint32_t size_;
  const std::vector<std::array<uint64_t, 4>>& brackets_;
  uint32_t words_;
};

}  // namespace

bool Compiled::add_line(std::string_view line, bool keep_never, std::string* error) {
  Pattern pattern;
  std::string_view p = line;
  if (!p.empty() && p[0] == '!') {
    pattern.negated = true;
    p.remove_prefix(1);
  }
  // The length of the literal start, as git measures it before cutting a
  // trailing '/'.
  size_t literal_start = 0;
  while (literal_start < p.size() && !is_glob_special(p[literal_start])) ++literal_start;
  if (!p.empty() && p.back() == '/') {
    pattern.dir_only = true;
    p.remove_suffix(1);
  }
  literal_start = std::min(literal_start, p.size());
  pattern.path = p.find('/') != std::string_view::npos;
  // A '/' at the start anchors the pattern to its directory; the path is
  // matched without it. git compares the literal start by itself and hands
  // the rest to wildmatch, so a `**` right after it counts as starting the
  // pattern.
  size_t bounded_at = 0;
  if (pattern.path) {
    if (p[0] == '/') {
      p.remove_prefix(1);
      literal_start -= 1;
    }
    bounded_at = literal_start;
  }
  if (p.empty()) {
    // Only "/" or "!": it matches no name.
    if (error != nullptr) *error = "empty pattern";
    if (!keep_never) return false;
    pattern.whole.kind = Kind::never;
    patterns.push_back(pattern);
    return false;
  }

  const size_t ops_begin = ops.size();
  const size_t brackets_begin = brackets.size();
  bool never = false;
  bool crosses = false;
  uint32_t slashes = 0;
  for (size_t i = 0; i < p.size() && !never; ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 == p.size()) {
        if (error != nullptr) *error = "trailing backslash";
        never = true;
        break;
      }
      ++i;
      ops.push_back({GlobOp::literal, static_cast<uint8_t>(p[i]), 0});
      if (p[i] == '/') ++slashes;
    } else if (c == '?') {
      ops.push_back({GlobOp::any, 0, 0});
    } else if (c == '[') {
      std::array<uint64_t, 4> bits;
      if (!parse_bracket(p, i, bits, error)) {
        never = true;
        break;
      }
      ops.push_back({GlobOp::bracket, 0, static_cast<uint32_t>(brackets.size())});
      brackets.push_back(bits);
    } else if (c == '*') {
      const size_t run = i;
      while (i + 1 < p.size() && p[i + 1] == '*') ++i;
      const size_t after = i + 1;
      bool double_star = false;
      if (after - run >= 2) {
        const bool left = run == 0 || p[run - 1] == '/' || run == bounded_at;
        const bool right =
            after == p.size() || p[after] == '/' || (p[after] == '\\' && after + 1 < p.size() && p[after + 1] == '/');
        double_star = left && right;
      }
      if (!double_star) {
        ops.push_back({GlobOp::star, 0, 0});
      } else if (after < p.size() && p[after] == '/') {
        // "**/": no directory at all, or any path ending at a '/'.
        ops.push_back({GlobOp::dirs, 0, 0});
        ops.push_back({GlobOp::dirs_loop, 0, 0});
        ++i;
        crosses = true;
      } else {
        ops.push_back({GlobOp::star_star, 0, 0});
        crosses = true;
      }
    } else {
      ops.push_back({GlobOp::literal, static_cast<uint8_t>(c), 0});
      if (c == '/') ++slashes;
    }
  }
  if (never) {
    ops.resize(ops_begin);
    brackets.resize(brackets_begin);
    if (!keep_never) return false;
    pattern.whole.kind = Kind::never;
    patterns.push_back(pattern);
    return false;
  }

  // "**/name" with no other '/' is "name": it matches the name at any
  // depth, and is asked as cheaply.
  auto is_slash = [&](size_t k) { return ops[k].code == GlobOp::literal && ops[k].byte == '/'; };
  auto crossing = [&](size_t k) {
    return ops[k].code == GlobOp::star_star || ops[k].code == GlobOp::dirs || ops[k].code == GlobOp::dirs_loop;
  };
  if (pattern.path && ops.size() - ops_begin >= 2 && ops[ops_begin].code == GlobOp::dirs) {
    bool rest_in_name = true;
    for (size_t k = ops_begin + 2; k < ops.size(); ++k) rest_in_name = rest_in_name && !is_slash(k) && !crossing(k);
    if (rest_in_name) {
      ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(ops_begin),
                ops.begin() + static_cast<std::ptrdiff_t>(ops_begin) + 2);
      pattern.path = false;
      crosses = false;
    }
  }
  pattern.components = crosses ? 0 : slashes + 1;
  pattern.whole = classify(ops_begin, ops.size(), !pattern.path);
  if (pattern.path) {
    // What the entry's own name must match (the ops after the last '/',
    // when none of them crosses directories) and what the path's first
    // component must be (when the ops before the first '/' are literal):
    // asked before the whole path is put together.
    size_t last = ops_begin;
    bool tail_crosses = false;
    for (size_t k = ops_begin; k < ops.size(); ++k) {
      if (is_slash(k)) {
        last = k + 1;
        tail_crosses = false;
      } else if (ops[k].code == GlobOp::dirs && (k == ops_begin || is_slash(k - 1))) {
        // "/**/": what follows starts a component, with or without
        // directories between.
        ++k;
        last = k + 1;
        tail_crosses = false;
      } else if (crossing(k)) {
        // Also a "**/" right after a literal start, as in "b**/x", which
        // matches "bx" too: no component boundary to rely on.
        tail_crosses = true;
      }
    }
    if (!tail_crosses) {
      pattern.has_tail = true;
      pattern.tail = classify(last, ops.size(), true);
    }
    size_t first = ops_begin;
    while (first < ops.size() && ops[first].code == GlobOp::literal && !is_slash(first)) ++first;
    if (first > ops_begin && first < ops.size() && is_slash(first)) {
      pattern.head_begin = static_cast<uint32_t>(text.size());
      for (size_t k = ops_begin; k < first; ++k) text.push_back(static_cast<char>(ops[k].byte));
      pattern.head_size = static_cast<uint32_t>(first - ops_begin);
    }
  }
  patterns.push_back(pattern);
  return true;
}

Compiled::Matcher Compiled::classify(size_t from, size_t to, bool affixes) {
  Matcher m;
  m.ops_begin = static_cast<uint32_t>(from);
  m.ops_size = static_cast<uint32_t>(to - from);
  size_t literals = 0;
  size_t stars = 0;
  for (size_t k = from; k < to; ++k) {
    const GlobOp::Code code = ops[k].code;
    if (code == GlobOp::literal || code == GlobOp::any || code == GlobOp::bracket) ++m.min_size;
    if (code == GlobOp::literal) ++literals;
    if (code == GlobOp::star) ++stars;
  }
  const size_t count = to - from;
  auto take_literals = [&](size_t begin, size_t end) {
    m.text_begin = static_cast<uint32_t>(text.size());
    for (size_t k = begin; k < end; ++k) text.push_back(static_cast<char>(ops[k].byte));
    m.text_size = static_cast<uint32_t>(end - begin);
  };
  // Each op that is not a `*` takes one byte.
  const bool fixed = m.min_size + stars == count;
  const bool star_first = count != 0 && ops[from].code == GlobOp::star;
  const bool star_last = count != 0 && ops[to - 1].code == GlobOp::star;
  if (literals == count) {
    m.kind = Kind::literal;
    take_literals(from, to);
  } else if (affixes && stars == 1 && literals + 1 == count && star_first) {
    m.kind = Kind::suffix;
    take_literals(from + 1, to);
  } else if (affixes && stars == 1 && literals + 1 == count && star_last) {
    m.kind = Kind::prefix;
    take_literals(from, to - 1);
  } else if (fixed && stars == 0) {
    m.kind = Kind::fixed;
  } else if (affixes && fixed && stars == 1 && star_first) {
    m.kind = Kind::fixed_suffix;
  } else if (affixes && fixed && stars == 1 && star_last) {
    m.kind = Kind::fixed_prefix;
  } else {
    m.kind = Kind::general;
  }
  return m;
}

bool Compiled::matches(const Matcher& m, std::string_view subject) const {
  if (subject.size() < m.min_size) return false;
  const std::string_view literal(text.data() + m.text_begin, m.text_size);
  switch (m.kind) {
    case Kind::literal:
      return subject == literal;
    case Kind::suffix:
      return subject.ends_with(literal);
    case Kind::prefix:
      return subject.starts_with(literal);
    case Kind::fixed:
      return subject.size() == m.min_size && fixed_at(m, 0, subject.data());
    case Kind::fixed_suffix:
      return fixed_at(m, 1, subject.data() + subject.size() - m.min_size);
    case Kind::fixed_prefix:
      return fixed_at(m, 0, subject.data());
    case Kind::general: {
      // Most names fail on their first or last byte, before the automaton.
      const GlobOp& first = ops[m.ops_begin];
      const GlobOp& last = ops[m.ops_begin + m.ops_size - 1];
      if (!subject.empty() && (!accepts(first, subject.front()) || !accepts(last, subject.back()))) return false;
      return Automaton(ops.data() + m.ops_begin, m.ops_size, brackets).run(subject);
    }
    case Kind::never:
      break;
  }
  return false;
}

bool Compiled::accepts(const GlobOp& op, char byte) const {
  const unsigned char c = static_cast<unsigned char>(byte);
  switch (op.code) {
    case GlobOp::literal:
      return c == op.byte;
    case GlobOp::any:
      return c != '/';
    case GlobOp::bracket:
      return has_bit(brackets[op.bracket_index], c);
    default:
      // A star of some kind: any byte may come first or last.
      return true;
  }
}

bool Compiled::fixed_at(const Matcher& m, uint32_t first_op, const char* bytes) const {
  const GlobOp* op = ops.data() + m.ops_begin + first_op;
  for (uint32_t k = 0; k < m.min_size; ++k, ++op) {
    const unsigned char c = static_cast<unsigned char>(bytes[k]);
    switch (op->code) {
      case GlobOp::literal:
        if (c != op->byte) return false;
        break;
      case GlobOp::any:
        if (c == '/') return false;
        break;
      case GlobOp::bracket:
        if (!has_bit(brackets[op->bracket_index], c)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

bool Compiled::add_text(std::string_view file, size_t limit) {
  // A byte order mark at the start is not part of the first pattern.
  if (file.starts_with("\xEF\xBB\xBF")) file.remove_prefix(3);
  while (!file.empty()) {
    const size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    // To git a line is a C string: it ends at a NUL byte, before trimming.
    if (const size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    add_line(trim_trailing_spaces(line), true, nullptr);
    if (patterns.size() * sizeof(Pattern) + ops.size() * sizeof(GlobOp) + text.size() +
            brackets.size() * sizeof(brackets[0]) >
        limit) {
      return false;
    }
  }
  build_index();
  return true;
}

void Compiled::build_index() {
  auto extension_of = [&](const Pattern& p) -> std::string_view {
    if (p.path || p.whole.kind != Kind::suffix) return {};
    const std::string_view suffix(text.data() + p.whole.text_begin, p.whole.text_size);
    if (suffix.size() < 2 || suffix[0] != '.' || suffix.find('.', 1) != std::string_view::npos) return {};
    return suffix.substr(1);
  };
  auto is_name = [](const Pattern& p) { return !p.path && p.whole.kind == Kind::literal; };
  size_t count = 0;
  for (const Pattern& p : patterns) count += is_name(p) || !extension_of(p).empty();
  // Below this many, trying each pattern costs less than a lookup.
  if (count < 8) return;
  indexed = true;
  for (size_t k = 0; k < patterns.size(); ++k) {
    const Pattern& p = patterns[k];
    Slot* slot = nullptr;
    if (is_name(p)) {
      slot = &by_name[std::string_view(text.data() + p.whole.text_begin, p.whole.text_size)];
    } else if (const std::string_view extension = extension_of(p); !extension.empty()) {
      slot = &by_extension[extension];
    } else {
      scanned.push_back(static_cast<uint32_t>(k));
      continue;
    }
    slot->any = static_cast<int32_t>(k);
    if (!p.dir_only) slot->file = static_cast<int32_t>(k);
  }
}

bool Compiled::matches(const Pattern& pattern, const EntryText& entry, bool is_dir) const {
  if (pattern.dir_only && !is_dir) return false;
  if (!pattern.path) return matches(pattern.whole, entry.name());
  if (pattern.components != 0 && pattern.components != entry.components()) return false;
  if (pattern.has_tail && !matches(pattern.tail, entry.name())) return false;
  if (pattern.head_size != 0 &&
      entry.first_component() != std::string_view(text.data() + pattern.head_begin, pattern.head_size)) {
    return false;
  }
  return matches(pattern.whole, entry.full());
}

IgnoreMatch Compiled::match(const EntryText& entry, bool is_dir) const {
  auto verdict = [&](size_t k) { return patterns[k].negated ? IgnoreMatch::keep : IgnoreMatch::ignore; };
  if (!indexed) {
    for (size_t k = patterns.size(); k-- > 0;) {
      if (matches(patterns[k], entry, is_dir)) return verdict(k);
    }
    return IgnoreMatch::none;
  }
  const std::string_view name = entry.name();
  int32_t best = -1;
  if (const auto it = by_name.find(name); it != by_name.end()) best = is_dir ? it->second.any : it->second.file;
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    if (const auto it = by_extension.find(name.substr(dot + 1)); it != by_extension.end()) {
      best = std::max(best, is_dir ? it->second.any : it->second.file);
    }
  }
  for (size_t i = scanned.size(); i-- > 0 && static_cast<int32_t>(scanned[i]) > best;) {
    if (matches(patterns[scanned[i]], entry, is_dir)) return verdict(scanned[i]);
  }
  return best >= 0 ? verdict(static_cast<size_t>(best)) : IgnoreMatch::none;
}

namespace {

// A path given whole, as IgnoreFile::match and GlobSet::match take it.
class WholePath final : public EntryText {
 public:
  explicit WholePath(std::string_view path) : EntryText(base_name(path), components(path)), path_(path) {}
  std::string_view full() const override { return path_; }
  std::string_view first_component() const override { return path_.substr(0, path_.find('/')); }

 private:
  static std::string_view base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  static uint32_t components(std::string_view path) {
    return static_cast<uint32_t>(std::count(path.begin(), path.end(), '/')) + 1;
  }
  std::string_view path_;
};

}  // namespace

IgnoreMatch Compiled::reference_match(std::string_view rel_path, bool is_dir) const {
  const size_t slash = rel_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  for (size_t k = patterns.size(); k-- > 0;) {
    const Pattern& pattern = patterns[k];
    if (pattern.whole.kind == Kind::never || (pattern.dir_only && !is_dir)) continue;
    if (Automaton(ops.data() + pattern.whole.ops_begin, pattern.whole.ops_size, brackets)
            .run(pattern.path ? rel_path : name)) {
      return pattern.negated ? IgnoreMatch::keep : IgnoreMatch::ignore;
    }
  }
  return IgnoreMatch::none;
}

IgnoreFile::IgnoreFile() = default;
IgnoreFile::~IgnoreFile() = default;
IgnoreFile::IgnoreFile(IgnoreFile&&) noexcept = default;
IgnoreFile& IgnoreFile::operator=(IgnoreFile&&) noexcept = default;

IgnoreFile IgnoreFile::parse(std::string_view text) {
  bool complete = true;
  return parse(text, SIZE_MAX, complete);
}

IgnoreFile IgnoreFile::parse(std::string_view text, size_t memory_limit, bool& complete) {
  // A file without patterns (most directories have none) holds nothing.
  auto compiled = std::make_unique<Compiled>();
  complete = compiled->add_text(text, memory_limit);
  IgnoreFile file;
  if (complete && !compiled->patterns.empty()) file.compiled_ = std::move(compiled);
  return file;
}

const IgnoreFile::Compiled& IgnoreFile::compiled() const {
  static const Compiled nothing;
  return compiled_ ? *compiled_ : nothing;
}

IgnoreMatch IgnoreFile::match(std::string_view rel_path, bool is_dir) const {
  if (!compiled_) return IgnoreMatch::none;
  return compiled_->match(WholePath(rel_path), is_dir);
}

bool IgnoreFile::empty() const { return !compiled_; }

size_t IgnoreFile::memory() const {
  if (!compiled_) return 0;
  const Compiled& c = *compiled_;
  // The lookups hold a key, a slot and a node's links per entry.
  return sizeof(Compiled) + c.patterns.capacity() * sizeof(Compiled::Pattern) + c.text.capacity() +
         c.ops.capacity() * sizeof(GlobOp) + c.brackets.capacity() * sizeof(c.brackets[0]) +
         c.scanned.capacity() * sizeof(uint32_t) + (c.by_name.size() + c.by_extension.size()) * 48;
}

GlobSet::GlobSet() : compiled_(std::make_unique<IgnoreFile::Compiled>()) {}
GlobSet::~GlobSet() = default;
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;

bool GlobSet::add(std::string_view glob, std::string* error) {
  // A command-line glob is one pattern: no comment, no line end; trailing
  // spaces go as in a file.
  const std::string_view pattern = trim_trailing_spaces(glob);
  if (pattern.empty() || pattern == "!") {
    if (error != nullptr) *error = "empty glob";
    return false;
  }
  if (pattern.find('\0') != std::string_view::npos) {
    if (error != nullptr) *error = "a NUL byte in a glob";
    return false;
  }
  if (!compiled_->add_line(pattern, false, error)) return false;
  if (!compiled_->patterns.back().negated) has_positive_ = true;
  return true;
}

IgnoreMatch GlobSet::match(std::string_view rel_path, bool is_dir) const {
  if (compiled_->patterns.empty()) return IgnoreMatch::none;
  switch (compiled_->match(WholePath(rel_path), is_dir)) {
    case IgnoreMatch::ignore:
      return IgnoreMatch::keep;
    case IgnoreMatch::keep:
      return IgnoreMatch::ignore;
    case IgnoreMatch::none:
      break;
  }
  return has_positive_ && !is_dir ? IgnoreMatch::ignore : IgnoreMatch::none;
}

bool GlobSet::empty() const { return compiled_->patterns.empty(); }

}  // namespace rscan::tree
