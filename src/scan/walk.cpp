// The walk. The tree keeps each construct's parts in the order they are to
// be visited, so the walk is one depth-first pass. It uses an explicit
// stack, so no depth of nesting can overflow the machine stack here.
#include "scan/walk.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "scan/use_tree.h"
#include "syntax/pages.h"
#include "syntax/parser.h"

namespace rscan {

using syntax::Node;
using syntax::NodeKind;
using syntax::SyntaxTree;

namespace {

// The walk writes either records into a Scan or, for the request service,
// the reply's JSON text straight into a ScanText: exactly one of `scan` and
// `text` is set.
class Walker {
 public:
  Walker(const std::vector<ExcludedRange>& excluded, Scan* scan, ScanText* text, const SyntaxTree& tree,
         const syntax::LineTable& lines)
      : scan_(scan),
        text_(text),
        tree_(tree),
        lines_(lines),
        text_begin_(reinterpret_cast<uintptr_t>(tree.text.data())),
        block_span_(tree.text.size() >= kNameBlock ? tree.text.size() - kNameBlock + 1 : 0) {
    index_ranges(excluded);
  }

  // Walks the nodes from `first` on, along their `next` links, and all
  // they hold.
  void run(const Node* first);

 private:
  uint64_t line_at_start(syntax::TokenIndex t) const { return line_at((*tree_.tokens)[t].start); }
  uint64_t line_at_end(syntax::TokenIndex t) const { return line_at(tree_.tokens->end_of(t)); }
  // The line of byte offset `pos`, at once when it is the last answer's
  // line (paths come in runs on one line).
  uint64_t line_at(uint32_t pos) const {
    if (pos - line_begin_ < line_size_) return line_;
    line_ = lines_.line_of(pos);
    const std::span<const uint32_t> starts = lines_.starts();
    line_begin_ = starts[line_ - 1];
    line_size_ = (line_ < starts.size() ? starts[line_] : UINT32_MAX) - line_begin_;
    return line_;
  }

  // Whether some excluded range holds all of lines first..last.
  bool excluded(uint64_t first, uint64_t last) const;
  void index_ranges(const std::vector<ExcludedRange>& excluded);
  // Whether some excluded range holds the whole item.
  bool item_excluded(const Node& item) const;
  // Tests the item against the excluded ranges and records its name; a
  // `use` declaration yields its import pairs here. Returns whether the
  // walk continues into the item's parts.
  bool visit_item(const Node& item);
  // Records the path unless its first line is excluded.
  [[gnu::always_inline]] void visit_path(const Node& path);
  // Appends the import pairs of one use tree.
  void imports(const Node* tree);
  // Records one import pair: `local` and the full path `prefix` + `name`.
  void add_import(std::string_view local, std::string_view prefix, std::string_view name);
  // Writes a path record's JSON text: the one name of a NamePath, or the
  // segments from `first` on.
  [[gnu::always_inline]] void write_name_text(uint64_t line, std::string_view name);
  void write_path_text(uint64_t line, const Node* first);
  // Copies `name` to `p` and returns the end of the copy. The room taken
  // at `p` must hold kNameBlock bytes more than the name.
  [[gnu::always_inline]] char* put_name(char* p, std::string_view name) const {
    // Most names are identifiers of a few bytes in the source text: one
    // fixed block of kNameBlock bytes is copied where it lies within the
    // text, rather than calling memcpy for each. Other names ("Self",
    // "doc") and names near the end of the text are copied exactly.
    if (name.size() <= kNameBlock && reinterpret_cast<uintptr_t>(name.data()) - text_begin_ < block_span_) {
      std::memcpy(p, name.data(), kNameBlock);
    } else {
      std::memcpy(p, name.data(), name.size());
    }
    return p + name.size();
  }

  Scan* scan_;
  ScanText* text_;
  const SyntaxTree& tree_;
  const syntax::LineTable& lines_;
  static constexpr size_t kNameBlock = 16;
  // Names starting at text_begin_ + [0, block_span_) have kNameBlock bytes
  // of the text from their start.
  uintptr_t text_begin_;
  size_t block_span_;
  // The excluded ranges that match anything, by first line, each with the
  // greatest last line among it and those before it. A range holds lines
  // a..b exactly when some range starting at or before a reaches b, so one
  // binary search answers, whatever the number of ranges.
  std::vector<uint64_t> firsts_;
  std::vector<uint64_t> max_lasts_;
  // The working state of `imports`, reused from one declaration to the next.
  std::string import_prefix_;
  std::vector<UseFrame> import_stack_;
  // The stack of `run`, kept from one part of the file to the next.
  std::vector<const Node*> stack_ = std::vector<const Node*>(64);
  // The last line answered and its extent [line_begin_, line_begin_ + line_size_).
  mutable uint64_t line_ = 0;
  mutable uint32_t line_begin_ = 0;
  mutable uint32_t line_size_ = 0;
};

void Walker::index_ranges(const std::vector<ExcludedRange>& excluded) {
  if (excluded.empty()) return;
  std::vector<ExcludedRange> ranges;
  for (const ExcludedRange& r : excluded) {
    if (r.first <= r.last) ranges.push_back(r);
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const ExcludedRange& a, const ExcludedRange& b) { return a.first < b.first; });
  uint64_t max_last = 0;
  for (const ExcludedRange& r : ranges) {
    max_last = std::max(max_last, r.last);
    firsts_.push_back(r.first);
    max_lasts_.push_back(max_last);
  }
}

bool Walker::excluded(uint64_t first, uint64_t last) const {
  size_t n = static_cast<size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), first) - firsts_.begin());
  return n > 0 && max_lasts_[n - 1] >= last;
}

bool Walker::item_excluded(const Node& item) const {
  if (firsts_.empty()) return false;
  return excluded(line_at_start(item.first), line_at_end(item.last));
}

bool Walker::visit_item(const Node& item) {
  if (item_excluded(item)) return false;
  if (item.kind == NodeKind::UseItem) {
    // A use declaration is walked in no other way.
    imports(item.child);
    return false;
  }
  if (item.name != syntax::kNoToken) {
    const std::string_view name = tree_.token_text(item.name);
    if (text_) {
      TextBuffer& out = text_->definitions;
      char* p = out.room(name.size() + 3 + kNameBlock);
      if (!out.empty()) *p++ = ',';
      *p++ = '"';
      p = put_name(p, name);
      *p++ = '"';
      out.commit(p);
    } else {
      scan_->definitions.emplace_back(name);
    }
  }
  return true;
}

constexpr size_t kMaxDigits = 20;

// Starts a path entry at `p`, the room taken in `out`: a comma after an
// earlier entry, then `[LINE,"`. Returns where the path's text goes.
inline char* begin_path_entry(const TextBuffer& out, char* p, uint64_t line) {
  if (!out.empty()) *p++ = ',';
  *p++ = '[';
  p = std::to_chars(p, p + kMaxDigits, line).ptr;
  *p++ = ',';
  *p++ = '"';
  return p;
}

inline void Walker::write_name_text(uint64_t line, std::string_view name) {
  TextBuffer& out = text_->paths;
  char* p = begin_path_entry(out, out.room(name.size() + kMaxDigits + 6 + kNameBlock), line);
  p = put_name(p, name);
  *p++ = '"';
  *p++ = ']';
  out.commit(p);
}

void Walker::write_path_text(uint64_t line, const Node* first) {
  TextBuffer& out = text_->paths;
  if (!first->next) {
    write_name_text(line, syntax::name_text(tree_, *first));
    return;
  }
  size_t size = 0;
  for (const Node* seg = first; seg; seg = seg->next) size += syntax::name_text(tree_, *seg).size() + 2;
  char* p = begin_path_entry(out, out.room(size + kMaxDigits + 6 + kNameBlock), line);
  for (const Node* seg = first; seg; seg = seg->next) {
    if (seg != first) {
      *p++ = ':';
      *p++ = ':';
    }
    p = put_name(p, syntax::name_text(tree_, *seg));
  }
  *p++ = '"';
  *p++ = ']';
  out.commit(p);
}

inline void Walker::visit_path(const Node& path) {
  uint64_t line = line_at_start(path.first);
  if (!firsts_.empty() && excluded(line, line)) return;
  if (path.kind == NodeKind::NamePath) {
    // Most paths are one name.
    const std::string_view name = syntax::name_text(tree_, path);
    if (text_) {
      write_name_text(line, name);
    } else {
      PathRecord& record = scan_->paths.emplace_back();
      record.line = line;
      record.text.assign(name);
    }
    return;
  }
  const Node* first = path.child;
  if (text_) {
    write_path_text(line, first);
    return;
  }
  // Build the text in place in the new record: one allocation at most.
  if (!first->next) {
    PathRecord& record = scan_->paths.emplace_back();
    record.line = line;
    record.text.assign(syntax::name_text(tree_, *first));
    return;
  }
  size_t size = 0;
  for (const Node* seg = first; seg; seg = seg->next) size += syntax::name_text(tree_, *seg).size() + 2;
  PathRecord& record = scan_->paths.emplace_back();
  record.line = line;
  std::string& text = record.text;
  text.reserve(size - 2);
  for (const Node* seg = first; seg; seg = seg->next) {
    if (seg != first) text += "::";
    text += syntax::name_text(tree_, *seg);
  }
}

// Flattens a use tree into (local name, full path) pairs, depth first and
// left to right. `prefix` holds the names of the enclosing path segments,
// each followed by "::"; each subtree sees the prefix of its own position.
void Walker::imports(const Node* root) {
  flatten_use_tree(tree_, root, import_prefix_, import_stack_,
                   [this](syntax::TokenIndex, std::string_view local, std::string_view prefix, std::string_view name) {
                     add_import(local, prefix, name);
                   });
}

void Walker::add_import(std::string_view local, std::string_view prefix, std::string_view name) {
  if (!text_) {
    std::string full;
    full.reserve(prefix.size() + name.size());
    full.append(prefix).append(name);
    scan_->import_pairs.push_back(ImportPair{std::string(local), std::move(full)});
    return;
  }
  TextBuffer& out = text_->imports;
  char* p = out.room(local.size() + prefix.size() + name.size() + 8);
  if (!out.empty()) *p++ = ',';
  *p++ = '[';
  *p++ = '"';
  std::memcpy(p, local.data(), local.size());
  p += local.size();
  *p++ = '"';
  *p++ = ',';
  *p++ = '"';
  std::memcpy(p, prefix.data(), prefix.size());
  p += prefix.size();
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '"';
  *p++ = ']';
  out.commit(p);
}

void Walker::run(const Node* first) {
  // Each stack entry is the next sibling still to visit at one level; a
  // level is entered only when it has children.
  // The stack is worked through local pointers, which stay in registers
  // (the reply's text is written as chars, which may alias any memory).
  std::vector<const Node*>& stack = stack_;
  const Node** bottom = stack.data();
  const Node** top = bottom;
  const Node** limit = bottom + stack.size();
  const auto push = [&](const Node* node) {
    if (top == limit) [[unlikely]] {
      const size_t used = static_cast<size_t>(top - bottom);
      stack.resize(stack.size() * 2);
      bottom = stack.data();
      top = bottom + used;
      limit = bottom + stack.size();
    }
    *top++ = node;
  };
  push(first);
  while (top != bottom) {
    const Node* n = top[-1];
    if (n->next) {
      top[-1] = n->next;
    } else {
      --top;
    }
    switch (n->kind) {
      case NodeKind::Item:
      case NodeKind::UseItem:
        if (!visit_item(*n)) continue;
        break;
      case NodeKind::Unparsed:
        continue;
      case NodeKind::Path:
        visit_path(*n);
        break;
      case NodeKind::NamePath:
        visit_path(*n);
        continue;
      default:
        // Segments (their generic arguments), members, attributes, groups.
        break;
    }
    if (n->child) push(n->child);
  }
}

// Walks each part of a file as the parser hands it over.
class PartWalk final : public syntax::PartSink {
 public:
  explicit PartWalk(Walker& walker) : walker_(walker) {}
  void part(const Node* first) override { walker_.run(first); }

 private:
  Walker& walker_;
};

// Parses `text` and has `walker` walk each part as soon as it is parsed.
bool parse_and_walk_parts(Walker& walker, std::string_view text, syntax::TokenArray& tokens, syntax::Arena& arena,
                          std::string& error) {
  PartWalk parts(walker);
  return syntax::parse_file_parts(text, tokens, arena, error, parts);
}

}  // namespace

void walk_tree_text(ScanText& out, const std::vector<ExcludedRange>& excluded, const SyntaxTree& tree,
                    const syntax::LineTable& lines) {
  if (tree.root->child) Walker(excluded, nullptr, &out, tree, lines).run(tree.root->child);
}

bool walk_file(Scan& scan, std::string_view text, syntax::TokenArray& tokens, const syntax::LineTable& lines,
               syntax::Arena& arena, std::string& error) {
  const SyntaxTree lexed{text, &tokens, nullptr};
  Walker walker(scan.excluded, &scan, nullptr, lexed, lines);
  return parse_and_walk_parts(walker, text, tokens, arena, error);
}

bool walk_file_text(ScanText& out, const std::vector<ExcludedRange>& excluded, std::string_view text,
                    syntax::TokenArray& tokens, const syntax::LineTable& lines, syntax::Arena& arena,
                    std::string& error) {
  const SyntaxTree lexed{text, &tokens, nullptr};
  Walker walker(excluded, nullptr, &out, lexed, lines);
  return parse_and_walk_parts(walker, text, tokens, arena, error);
}

void TextBuffer::grow(size_t size) {
  // Doubling; realloc moves a large buffer by remapping its pages.
  size_t capacity = std::max<size_t>(capacity_ * 2, 4096);
  while (capacity - size_ < size) capacity *= 2;
  char* data = static_cast<char*>(std::realloc(data_, capacity));
  if (data == nullptr) syntax::pages_exhausted(capacity);
  data_ = data;
  capacity_ = capacity;
}

}  // namespace rscan
