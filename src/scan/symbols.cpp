// The symbol scan. The tree keeps what the lists need (items with their
// extents and names, members, paths, use trees), so this walk follows the
// lists' walk node for node, which gives the same imports and paths in the
// same order, and reads what the tree leaves out (the kind of an item, the
// names of members, fields and variants, an impl's types) from the item's
// own tokens, which the parser has already checked.
#include "scan/symbols.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "scan/use_tree.h"
#include "syntax/parser.h"
#include "syntax/recovery.h"
#include "syntax/source.h"
#include "syntax/tree.h"

namespace rscan {

using syntax::Node;
using syntax::NodeKind;
using syntax::SyntaxTree;
using syntax::TokenIndex;
using syntax::TokenKind;
using syntax::kNoToken;

namespace {

struct KindInfo {
  std::string_view text;
  char letter;
  std::string_view tag_name;
};

constexpr std::array<KindInfo, kSymbolKindCount + 1> kKinds = {{
    {"", 0, ""},
#define RSCAN_SYMBOL_KIND(name, text, letter, tag_name) {text, letter, tag_name},
#include "scan/symbol_kinds.def"
}};

const KindInfo& kind_info(SymbolKind kind) {
  const size_t i = static_cast<size_t>(kind);
  return i < kKinds.size() ? kKinds[i] : kKinds[0];
}

}  // namespace

std::string_view symbol_kind_text(SymbolKind kind) { return kind_info(kind).text; }
char symbol_kind_letter(SymbolKind kind) { return kind_info(kind).letter; }
std::string_view symbol_kind_tag_name(SymbolKind kind) { return kind_info(kind).tag_name; }

namespace {

// What encloses the nodes being walked.
enum class Context : uint8_t { Module, Function, Trait, Impl, Foreign };

// One enclosing module, function, trait, impl or foreign block.
struct Frame {
  // The item's last token: nodes after it are outside.
  TokenIndex last;
  // The opening brace of its body, or kNoToken.
  TokenIndex body;
  // Its symbol (a foreign block's is the enclosing one), or kNoParent.
  uint32_t record;
  Context context;
  // The scope of the symbols inside.
  TextSpan scope;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class SymbolWalker {
 public:
  SymbolWalker(const std::vector<ExcludedRange>& excluded, SymbolScan& out, const SyntaxTree& tree,
               const syntax::LineTable& lines, unsigned lists)
      : out_(out),
        tree_(tree),
        tok_(*tree.tokens),
        lines_(lines),
        want_imports_((lists & kWithImports) != 0),
        want_paths_((lists & kWithPaths) != 0) {
    index_ranges(excluded);
  }

  // Walks the nodes from `first` on, along their `next` links, and all
  // they hold, in the order of the lists' walk.
  void run(const Node* first);

  // The spans a tolerant parse left out, for a tree it kept; null for an
  // exact parse.
  const std::vector<syntax::DamagedSpan>* damaged_ = nullptr;

 private:
  TokenKind kind(TokenIndex i) const { return tok_[i].kind; }
  std::string_view text(TokenIndex i) const { return tree_.token_text(i); }
  bool is_ident(TokenIndex i, std::string_view s) const { return kind(i) == TokenKind::Ident && text(i) == s; }
  uint64_t line_of_token(TokenIndex i) const { return lines_.line_of(tok_[i].start); }
  uint64_t end_line_of(TokenIndex i) const { return lines_.line_of(tok_.end_of(i)); }
  // The line of byte offset `pos`, at once when it is on the last line
  // answered (records come in runs on one line).
  uint64_t line_at(uint32_t pos) {
    if (pos - line_begin_ < line_size_) return line_;
    line_ = lines_.line_of(pos);
    const std::span<const uint32_t> starts = lines_.starts();
    line_begin_ = starts[line_ - 1];
    line_size_ = (line_ < starts.size() ? starts[line_] : UINT32_MAX) - line_begin_;
    return line_;
  }
  uint64_t column_at(uint32_t pos, uint64_t line);

  void index_ranges(const std::vector<ExcludedRange>& excluded);
  bool excluded(uint64_t first, uint64_t last) const {
    if (firsts_.empty()) return false;
    size_t n = static_cast<size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), first) - firsts_.begin());
    return n > 0 && max_lasts_[n - 1] >= last;
  }
  bool tokens_excluded(TokenIndex first, TokenIndex last) const {
    return !firsts_.empty() && excluded(line_of_token(first), end_line_of(last));
  }

  // Token helpers over an item's tokens, which the parser has checked.
  // Skips outer (and inner) attributes and doc comments from `i`; sets
  // `*path` to the value of a `#[path = "..."]` among them.
  TokenIndex skip_attrs(TokenIndex i, std::string_view* path = nullptr) const;
  // Skips a visibility from `i`, setting `*is_pub` when there is one.
  TokenIndex skip_vis(TokenIndex i, bool* is_pub) const;
  // How far the token at `i` moves the depth of angle brackets: `<` and
  // `<<` open, `>` and `>>` close, counting the characters the parser split
  // off the front of a joined token (`>>` closing two generic lists).
  int angles(TokenIndex i) const;
  // The end of an angle-bracketed list opening at `i`: the token after it.
  TokenIndex skip_angles(TokenIndex i, TokenIndex limit) const;

  // Every string of the pool ends with a NUL byte, so that the C
  // interface hands the pool out as it is.
  TextSpan add_text(std::string_view s) {
    TextSpan span{out_.strings.size(), s.size()};
    out_.strings.append(s).push_back('\0');
    return span;
  }
  // Tokens `first`..`last` as written, each run of white space one space.
  TextSpan add_source_text(TokenIndex first, TokenIndex last);
  // The scope inside `scope` for the segment `segment`.
  TextSpan extend_scope(TextSpan scope, std::string_view segment);
  TextSpan extend_scope(TextSpan scope, TextSpan segment) {
    // The segment's text is in the pool, which extending may move.
    const std::string copy(out_.text(segment));
    return extend_scope(scope, copy);
  }

  const Frame* frame() const { return frames_.empty() ? nullptr : &frames_.back(); }
  uint32_t current_record() const { return frames_.empty() ? kNoParent : frames_.back().record; }
  TextSpan current_scope() const { return frames_.empty() ? TextSpan{} : frames_.back().scope; }
  void pop_frames(TokenIndex first) {
    while (!frames_.empty() && frames_.back().last < first) frames_.pop_back();
  }
  void push_frame(Context context, TokenIndex last, TokenIndex body, uint32_t record, TextSpan scope) {
    frames_.push_back(Frame{last, body, record, context, scope});
  }

  // Records one symbol named by the token `name` (or by `name_text` at the
  // place of `name`), in the current frame; returns its index.
  uint32_t add_symbol(SymbolKind kind, uint8_t flags, TokenIndex name, TokenIndex item_first, TokenIndex last,
                      uint32_t parent, TextSpan scope, std::string_view name_text = {});
  uint32_t add_symbol_here(SymbolKind kind, uint8_t flags, TokenIndex name, TokenIndex item_first, TokenIndex last) {
    return add_symbol(kind, flags, name, item_first, last, current_record(), current_scope());
  }

  bool visit_item(const Node& item);
  void visit_impl(const Node& item, TokenIndex after_impl, TokenIndex item_first);
  // A member of an impl, trait or foreign block (kept unparsed or not).
  void visit_member(const Node& member);
  // A member a tolerant parse kept with the body of a function whose
  // header it left out; false when `member` is none. (Tolerant scans
  // only: kept out of the exact walk's way.)
  [[gnu::cold, gnu::noinline]] bool visit_damaged_member(const Node& member);
  // Where an item a tolerant parse kept after its damaged outer
  // attributes begins: after their span (the item's node begins with it,
  // for the lines it spans); `item.first` for any other item.
  [[gnu::cold, gnu::noinline]] TokenIndex after_damaged_attrs(const Node& item) const {
    const auto d = std::lower_bound(damaged_->begin(), damaged_->end(), item.first,
                                    [](const syntax::DamagedSpan& s, TokenIndex at) { return s.first < at; });
    if (d == damaged_->end() || d->first != item.first || d->last >= item.last) return item.first;
    // A damaged header whose body was kept ends right before the body.
    if (kind(item.last) == TokenKind::RBrace && d->last + 1 == tok_.partner(item.last)) return item.first;
    return d->last + 1;
  }
  // Whether `item` is a function a tolerant parse kept with its body after
  // leaving out its damaged header, name and all: the recovery named it,
  // whatever the edit made of its `fn`.
  [[gnu::cold, gnu::noinline]] bool in_damaged_fn_header(const Node& item) const {
    if (kind(item.last) != TokenKind::RBrace) return false;
    auto d = std::upper_bound(damaged_->begin(), damaged_->end(), item.name,
                              [](TokenIndex at, const syntax::DamagedSpan& s) { return at < s.first; });
    if (d == damaged_->begin()) return false;
    --d;
    return d->first >= item.first && d->last >= item.name && d->last + 1 == tok_.partner(item.last);
  }
  // The first token from `i` on that is not in a span the tolerant parse
  // left out (fields and variants are read from the tokens, which hold
  // those spans).
  TokenIndex skip_damaged(TokenIndex i) const { return damaged_ == nullptr ? i : skip_damaged_spans(i); }
  [[gnu::cold, gnu::noinline]] TokenIndex skip_damaged_spans(TokenIndex i) const {
    auto d = std::upper_bound(damaged_->begin(), damaged_->end(), i,
                              [](TokenIndex at, const syntax::DamagedSpan& s) { return at < s.first; });
    while (d != damaged_->begin() && std::prev(d)->last >= i) {
      i = std::prev(d)->last + 1;
      d = std::upper_bound(d, damaged_->end(), i,
                           [](TokenIndex at, const syntax::DamagedSpan& s) { return at < s.first; });
    }
    return i;
  }
  // The named fields in braces `open`..`close`, of the symbol `parent`.
  void add_fields(TokenIndex open, TokenIndex close, uint32_t parent, TextSpan scope);
  void add_variants(TokenIndex open, TokenIndex close, uint32_t parent, TextSpan scope);
  void visit_path(const Node& path);
  void visit_use(const Node& item);
  void add_import(TokenIndex at, std::string_view local, std::string_view prefix, std::string_view name,
                  bool is_pub);

  SymbolScan& out_;
  const SyntaxTree& tree_;
  const syntax::TokenArray& tok_;
  const syntax::LineTable& lines_;
  const bool want_imports_;
  const bool want_paths_;
  std::vector<uint64_t> firsts_;
  std::vector<uint64_t> max_lasts_;
  std::vector<Frame> frames_;
  std::string import_prefix_;
  std::vector<UseFrame> import_stack_;
  std::vector<const Node*> stack_;
  // The last line answered and its extent [line_begin_, line_begin_ + line_size_).
  uint64_t line_ = 0;
  uint32_t line_begin_ = 0;
  uint32_t line_size_ = 0;
  // The last column answered: its line, byte offset and column.
  uint64_t column_line_ = 0;
  uint32_t column_pos_ = 0;
  uint64_t column_ = 1;
};

void SymbolWalker::index_ranges(const std::vector<ExcludedRange>& excluded) {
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

// Characters (bytes that are not UTF-8 continuation bytes) in [from, to).
uint64_t count_chars(std::string_view text, uint32_t from, uint32_t to) {
  uint64_t n = 0;
  for (uint32_t i = from; i < to; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

uint64_t SymbolWalker::column_at(uint32_t pos, uint64_t line) {
  // Counted from the last answer when it is on the same line, so that the
  // many records of one long line cost the line's length once, not once
  // each.
  const uint32_t line_start = line == line_ ? line_begin_ : lines_.starts()[line - 1];
  if (line == column_line_ && pos >= column_pos_) {
    column_ += count_chars(tree_.text, column_pos_, pos);
  } else if (line == column_line_ && column_pos_ - pos < pos - line_start) {
    column_ -= count_chars(tree_.text, pos, column_pos_);
  } else {
    column_ = 1 + count_chars(tree_.text, line_start, pos);
  }
  column_line_ = line;
  column_pos_ = pos;
  return column_;
}

TokenIndex SymbolWalker::skip_attrs(TokenIndex i, std::string_view* path) const {
  for (;;) {
    const TokenKind k = kind(i);
    if (k == TokenKind::DocOuter || k == TokenKind::DocInner) {
      ++i;
      continue;
    }
    if (k != TokenKind::Pound) return i;
    TokenIndex open = i + 1;
    if (kind(open) == TokenKind::Not) ++open;
    if (kind(open) != TokenKind::LBracket) return i;
    if (path && is_ident(open + 1, "path") && kind(open + 2) == TokenKind::Eq && kind(open + 3) == TokenKind::Str &&
        kind(open + 4) == TokenKind::RBracket) {
      // The literal's contents between its quotes, as written.
      std::string_view s = text(open + 3);
      const size_t quote = s.find('"');
      const size_t end = s.rfind('"');
      if (quote != std::string_view::npos && end > quote) {
        s = s.substr(quote + 1, end - quote - 1);
        while (!s.empty() && s.back() == '#') s.remove_suffix(1);
        *path = s;
      }
    }
    i = tok_.partner(open) + 1;
  }
}

TokenIndex SymbolWalker::skip_vis(TokenIndex i, bool* is_pub) const {
  if (kind(i) != TokenKind::KwPub) return i;
  *is_pub = true;
  ++i;
  if (kind(i) == TokenKind::LParen) {
    const TokenKind k = kind(i + 1);
    if (k == TokenKind::KwCrate || k == TokenKind::KwSelfValue || k == TokenKind::KwSuper || k == TokenKind::KwIn) {
      i = tok_.partner(i) + 1;
    }
  }
  return i;
}

int SymbolWalker::angles(TokenIndex i) const {
  char c;
  switch (kind(i)) {
    case TokenKind::Lt:
    case TokenKind::Le:
    case TokenKind::Shl:
    case TokenKind::ShlEq:
      c = '<';
      break;
    case TokenKind::Gt:
    case TokenKind::Ge:
    case TokenKind::Shr:
    case TokenKind::ShrEq:
      c = '>';
      break;
    default:
      return 0;
  }
  int n = 0;
  for (char ch : text(i)) n += ch == c;
  // A split token lost its first characters, which lie just before it.
  uint32_t p = tok_[i].start;
  const uint32_t prev_end = i > 0 ? tok_.end_of(i - 1) : 0;
  while (p > prev_end && tree_.text[p - 1] == c) {
    --p;
    ++n;
  }
  return c == '<' ? n : -n;
}

TokenIndex SymbolWalker::skip_angles(TokenIndex i, TokenIndex limit) const {
  int depth = 0;
  while (i < limit) {
    if (syntax::is_opener(kind(i))) {
      i = tok_.partner(i) + 1;
      continue;
    }
    depth += angles(i);
    ++i;
    if (depth <= 0) break;
  }
  return i;
}

TextSpan SymbolWalker::add_source_text(TokenIndex first, TokenIndex last) {
  const uint32_t begin = tok_[first].start;
  const uint32_t end = tok_.end_of(last);
  TextSpan span{out_.strings.size(), 0};
  bool space = false;
  for (uint32_t i = begin; i < end; ++i) {
    const char c = tree_.text[i];
    if (is_space(c)) {
      space = true;
      continue;
    }
    if (space) out_.strings.push_back(' ');
    space = false;
    out_.strings.push_back(c);
  }
  span.size = out_.strings.size() - span.offset;
  out_.strings.push_back('\0');
  return span;
}

TextSpan SymbolWalker::extend_scope(TextSpan scope, std::string_view segment) {
  if (scope.size == 0) {
    if (segment.size() > kMaxScope) return scope;
    return add_text(segment);
  }
  if (scope.size + 2 + segment.size() > kMaxScope) return scope;
  // A copy of the enclosing scope and the segment: a scope is made once
  // per frame, and kMaxScope bounds it.
  std::string& s = out_.strings;
  const size_t size = scope.size + 2 + segment.size();
  const size_t offset = s.size();
  s.resize(offset + size + 1);
  std::memcpy(s.data() + offset, s.data() + scope.offset, scope.size);
  std::memcpy(s.data() + offset + scope.size, "::", 2);
  std::memcpy(s.data() + offset + scope.size + 2, segment.data(), segment.size());
  s[offset + size] = '\0';
  return TextSpan{offset, size};
}

uint32_t SymbolWalker::add_symbol(SymbolKind kind, uint8_t flags, TokenIndex name, TokenIndex item_first,
                                  TokenIndex last, uint32_t parent, TextSpan scope, std::string_view name_text) {
  Symbol& s = out_.symbols.emplace_back();
  s.kind = kind;
  s.flags = flags;
  s.parent = parent;
  const uint32_t pos = tok_[name].start;
  s.line = line_at(pos);
  s.column = column_at(pos, s.line);
  s.item_line = line_of_token(item_first);
  s.end_line = end_line_of(last);
  s.name = add_text(name_text.empty() ? text(name) : name_text);
  s.scope = scope;
  return static_cast<uint32_t>(out_.symbols.size() - 1);
}

// The kind of a named item, from the token before its name.
SymbolKind named_item_kind(TokenKind before, std::string_view before_text) {
  switch (before) {
    case TokenKind::KwFn:
      return SymbolKind::Function;
    case TokenKind::KwStatic:
    case TokenKind::KwMut:
      return SymbolKind::Static;
    case TokenKind::KwConst:
      return SymbolKind::Const;
    case TokenKind::KwType:
      return SymbolKind::TypeAlias;
    case TokenKind::KwStruct:
      return SymbolKind::Struct;
    case TokenKind::KwEnum:
      return SymbolKind::Enum;
    case TokenKind::KwTrait:
      return SymbolKind::Trait;
    case TokenKind::Ident:
      return before_text == "union" ? SymbolKind::Union : SymbolKind::None;
    default:
      return SymbolKind::None;
  }
}

bool SymbolWalker::visit_item(const Node& item) {
  if (tokens_excluded(item.first, item.last)) return false;
  pop_frames(item.first);
  std::string_view path_attr;
  const TokenIndex item_first = skip_attrs(damaged_ != nullptr ? after_damaged_attrs(item) : item.first, &path_attr);
  bool is_pub = false;
  const TokenIndex i = skip_vis(item_first, &is_pub);
  const uint8_t flags = is_pub ? kSymbolPub : 0;
  if (item.name != kNoToken) {
    const SymbolKind k = damaged_ != nullptr && in_damaged_fn_header(item)
                             ? SymbolKind::Function
                             : named_item_kind(kind(item.name - 1), text(item.name - 1));
    if (k == SymbolKind::None) return true;
    const uint32_t record = add_symbol_here(k, flags, item.name, item_first, item.last);
    switch (k) {
      case SymbolKind::Function:
        push_frame(Context::Function, item.last, kNoToken, record,
                   extend_scope(current_scope(), out_.symbols[record].name));
        break;
      case SymbolKind::Trait:
        push_frame(Context::Trait, item.last, tok_.partner(item.last), record,
                   extend_scope(current_scope(), out_.symbols[record].name));
        break;
      case SymbolKind::Struct:
      case SymbolKind::Union:
      case SymbolKind::Enum:
        if (kind(item.last) == TokenKind::RBrace) {
          const TokenIndex open = tok_.partner(item.last);
          if (open + 1 == item.last) break;
          const TextSpan scope = extend_scope(current_scope(), out_.symbols[record].name);
          if (k == SymbolKind::Enum) {
            add_variants(open, item.last, record, scope);
          } else {
            add_fields(open, item.last, record, scope);
          }
        }
        break;
      default:
        break;
    }
    return true;
  }
  // `extern crate name (as alias)?;`
  if (kind(i) == TokenKind::KwExtern && kind(i + 1) == TokenKind::KwCrate) {
    const uint32_t record = add_symbol_here(SymbolKind::ExternCrate, flags, i + 2, item_first, item.last);
    if (kind(i + 3) == TokenKind::KwAs) out_.symbols[record].detail = add_text(text(i + 4));
    return true;
  }
  TokenIndex j = i;
  if (kind(j) == TokenKind::KwUnsafe) ++j;
  // A foreign block: its items are in the enclosing scope.
  if (kind(j) == TokenKind::KwExtern) {
    if (kind(item.last) == TokenKind::RBrace) {
      push_frame(Context::Foreign, item.last, tok_.partner(item.last), current_record(), current_scope());
    }
    return true;
  }
  if (kind(j) == TokenKind::KwMod) {
    const bool out_of_line = kind(j + 2) == TokenKind::Semi;
    const uint32_t record = add_symbol_here(SymbolKind::Module, flags | (out_of_line ? kSymbolOutOfLine : 0), j + 1,
                                            item_first, item.last);
    if (!path_attr.empty()) out_.symbols[record].detail = add_text(path_attr);
    if (!out_of_line) {
      push_frame(Context::Module, item.last, tok_.partner(item.last), record,
                 extend_scope(current_scope(), out_.symbols[record].name));
    }
    return true;
  }
  // `trait name = bounds;` (a trait with a body has its name in the tree).
  if (kind(i) == TokenKind::KwTrait) {
    add_symbol_here(SymbolKind::TraitAlias, flags, i + 1, item_first, item.last);
    return true;
  }
  j = i;
  if (is_ident(j, "default")) ++j;
  if (kind(j) == TokenKind::KwUnsafe) ++j;
  if (kind(j) == TokenKind::KwImpl) {
    visit_impl(item, j + 1, item_first);
    return true;
  }
  // `macro_rules! name { ... }`
  if (is_ident(i, "macro_rules") && kind(i + 1) == TokenKind::Not &&
      (kind(i + 2) == TokenKind::Ident || kind(i + 2) == TokenKind::KwTry)) {
    add_symbol_here(SymbolKind::Macro, 0, i + 2, item_first, item.last);
  }
  return true;
}

void SymbolWalker::visit_impl(const Node& item, TokenIndex i, TokenIndex item_first) {
  const TokenIndex body = tok_.partner(item.last);
  // Generic parameters, told from a qualified self type `<T as Tr>::X` as
  // the parser tells them.
  if (kind(i) == TokenKind::Lt) {
    const TokenKind a = kind(i + 1);
    const TokenKind b = kind(i + 2);
    const bool is_generics = a == TokenKind::Gt || a == TokenKind::Pound || a == TokenKind::KwConst ||
                             ((a == TokenKind::Ident || a == TokenKind::Lifetime) &&
                              (b == TokenKind::Gt || b == TokenKind::Comma || b == TokenKind::Colon ||
                               b == TokenKind::Eq));
    if (is_generics) i = skip_angles(i, body);
  }
  if (kind(i) == TokenKind::Not && kind(i + 1) != TokenKind::LBrace) ++i;
  // The header up to `where` or the body; the trait and the self type are
  // split at the `for` between them.
  TokenIndex end = body;
  TokenIndex for_token = kNoToken;
  int depth = 0;
  for (TokenIndex t = i; t < body;) {
    const TokenKind k = kind(t);
    if (syntax::is_opener(k)) {
      t = tok_.partner(t) + 1;
      continue;
    }
    if (k == TokenKind::KwWhere && depth <= 0) {
      end = t;
      break;
    }
    if (k == TokenKind::KwFor && depth <= 0 && for_token == kNoToken && t > i) {
      // Not the `for<'a>` of a higher-ranked type.
      const TokenKind before = kind(t - 1);
      if (before != TokenKind::KwDyn && before != TokenKind::Plus && before != TokenKind::And &&
          before != TokenKind::AndAnd && before != TokenKind::KwMut && before != TokenKind::Star) {
        for_token = t;
      }
    }
    depth += angles(t);
    ++t;
  }
  const TokenIndex self_first = for_token == kNoToken ? i : for_token + 1;
  if (self_first >= end) {
    // Only a header a tolerant parse left out lacks a self type: what it
    // kept of the body is still the members of an impl, named by none.
    if (damaged_ != nullptr) {
      push_frame(Context::Impl, item.last, body, current_record(), extend_scope(current_scope(), "impl"));
    }
    return;
  }
  // The name: the last identifier of the self type outside generic
  // arguments (`Counts` in `Counts<T>`, `u8` in `&mut [u8]`); for a self
  // type without one (`()`, `!`), the trait's.
  const auto last_identifier = [&](TokenIndex first, TokenIndex limit) {
    TokenIndex found = kNoToken;
    int level = 0;
    for (TokenIndex t = first; t < limit; ++t) {
      const TokenKind k = kind(t);
      if (k == TokenKind::LBrace) {
        t = tok_.partner(t);
        continue;
      }
      if (k == TokenKind::Ident && level <= 0) found = t;
      level += angles(t);
    }
    return found;
  };
  TokenIndex name = last_identifier(self_first, end);
  if (name == kNoToken && for_token != kNoToken) name = last_identifier(i, for_token);
  const TextSpan self_text = add_source_text(self_first, end - 1);
  TextSpan trait_text;
  if (for_token != kNoToken) trait_text = add_source_text(i, for_token - 1);
  std::string segment = "impl ";
  if (for_token != kNoToken) segment.append(out_.text(trait_text)).append(" for ");
  segment.append(out_.text(self_text));
  uint32_t record;
  if (name != kNoToken) {
    record = add_symbol_here(SymbolKind::Impl, 0, name, item_first, item.last);
  } else {
    const std::string self_copy(out_.text(self_text));
    record = add_symbol(SymbolKind::Impl, 0, self_first, item_first, item.last, current_record(), current_scope(),
                        self_copy);
  }
  out_.symbols[record].detail = self_text;
  out_.symbols[record].trait_path = trait_text;
  push_frame(Context::Impl, item.last, body, record, extend_scope(current_scope(), segment));
}

void SymbolWalker::visit_member(const Node& member) {
  const Frame* f = frame();
  if (!f || (f->context != Context::Impl && f->context != Context::Trait && f->context != Context::Foreign) ||
      member.first <= f->body || member.first > f->last) {
    return;
  }
  if (tokens_excluded(member.first, member.last)) return;
  if (damaged_ != nullptr && visit_damaged_member(member)) return;
  const Context context = f->context;
  const TokenIndex item_first = skip_attrs(member.first);
  bool is_pub = false;
  TokenIndex i = skip_vis(item_first, &is_pub);
  const uint8_t flags = is_pub ? kSymbolPub : 0;
  if (is_ident(i, "default") && kind(i + 1) != TokenKind::Not) ++i;
  // Qualifiers of functions and statics.
  for (;;) {
    const TokenKind k = kind(i);
    const TokenKind next = kind(i + 1);
    if (k == TokenKind::KwConst && (next == TokenKind::KwFn || next == TokenKind::KwAsync ||
                                    next == TokenKind::KwUnsafe || next == TokenKind::KwExtern)) {
      ++i;
    } else if (k == TokenKind::KwAsync || k == TokenKind::KwUnsafe) {
      ++i;
    } else if (is_ident(i, "safe") && (next == TokenKind::KwFn || next == TokenKind::KwStatic)) {
      ++i;
    } else if (k == TokenKind::KwExtern) {
      ++i;
      if (kind(i) == TokenKind::Str) ++i;
    } else {
      break;
    }
  }
  const bool foreign = context == Context::Foreign;
  switch (kind(i)) {
    case TokenKind::KwFn: {
      const uint32_t record = add_symbol_here(foreign ? SymbolKind::ForeignFunction : SymbolKind::Method, flags,
                                              i + 1, item_first, member.last);
      push_frame(Context::Function, member.last, kNoToken, record,
                 extend_scope(current_scope(), out_.symbols[record].name));
      break;
    }
    case TokenKind::KwConst:
      if (!foreign) add_symbol_here(SymbolKind::AssocConst, flags, i + 1, item_first, member.last);
      break;
    case TokenKind::KwStatic:
      if (kind(i + 1) == TokenKind::KwMut) ++i;
      if (foreign) add_symbol_here(SymbolKind::ForeignStatic, flags, i + 1, item_first, member.last);
      break;
    case TokenKind::KwType:
      add_symbol_here(foreign ? SymbolKind::ForeignType : SymbolKind::AssocType, flags, i + 1, item_first,
                      member.last);
      break;
    default:
      // A macro invocation.
      break;
  }
}

bool SymbolWalker::visit_damaged_member(const Node& member) {
  if (kind(member.last) != TokenKind::RBrace) return false;
  const TokenIndex body = tok_.partner(member.last);
  const auto d = std::lower_bound(damaged_->begin(), damaged_->end(), member.first,
                                  [](const syntax::DamagedSpan& s, TokenIndex at) { return s.first < at; });
  if (d == damaged_->end() || d->first >= body || d->last + 1 != body) return false;
  // The header's `fn` (what comes before it is the prefix, however
  // damaged), and the name after it. Its method is the valid file's, with
  // this name, only where the damage lies before `fn` or after the token
  // after the name (or is a second `fn` before it): the rule by which a
  // damaged item keeps its name.
  TokenIndex i = member.first;
  while (i < body && kind(i) != TokenKind::KwFn) {
    i = syntax::is_opener(kind(i)) ? tok_.partner(i) + 1 : i + 1;
  }
  if (i + 2 >= body) return true;
  bool doubled = false;
  if (kind(i + 1) == TokenKind::KwFn && d->error_at == i + 1) {
    ++i;
    doubled = true;
  }
  const TokenIndex name = i + 1;
  if (kind(name) != TokenKind::Ident || (kind(name + 1) != TokenKind::LParen && kind(name + 1) != TokenKind::Lt)) {
    return true;
  }
  if (!doubled && d->error_at >= i && d->error_at <= name + 1) return true;
  const std::string_view word = text(name);
  if (word == "Fn" || word == "FnMut" || word == "FnOnce" || word == "AsyncFn" || word == "AsyncFnMut" ||
      word == "AsyncFnOnce") {
    return true;
  }
  const TokenIndex item_first = skip_attrs(member.first);
  bool is_pub = false;
  skip_vis(item_first, &is_pub);
  const uint32_t record = add_symbol_here(SymbolKind::Method, is_pub ? kSymbolPub : 0, name, item_first, member.last);
  push_frame(Context::Function, member.last, kNoToken, record,
             extend_scope(current_scope(), out_.symbols[record].name));
  return true;
}

void SymbolWalker::add_fields(TokenIndex open, TokenIndex close, uint32_t parent, TextSpan scope) {
  TokenIndex i = open + 1;
  while ((i = skip_damaged(i)) < close) {
    const TokenIndex first = i;
    const TokenIndex item_first = skip_attrs(i);
    bool is_pub = false;
    const TokenIndex name = skip_vis(item_first, &is_pub);
    // The field's type ends at the next comma outside brackets.
    TokenIndex j = name + 1;
    int depth = 0;
    while (j < close && !(kind(j) == TokenKind::Comma && depth <= 0)) {
      if (syntax::is_opener(kind(j))) {
        j = tok_.partner(j) + 1;
        continue;
      }
      depth += angles(j);
      ++j;
    }
    if (kind(name) == TokenKind::Ident && !tokens_excluded(first, j - 1)) {
      add_symbol(SymbolKind::Field, is_pub ? kSymbolPub : 0, name, item_first, j - 1, parent, scope);
    }
    i = j + 1;
  }
}

void SymbolWalker::add_variants(TokenIndex open, TokenIndex close, uint32_t parent, TextSpan scope) {
  TokenIndex i = open + 1;
  while ((i = skip_damaged(i)) < close) {
    const TokenIndex first = i;
    const TokenIndex item_first = skip_attrs(i);
    bool is_pub = false;
    const TokenIndex name = skip_vis(item_first, &is_pub);
    TokenIndex j = name + 1;
    TokenIndex fields = kNoToken;
    if (kind(j) == TokenKind::LBrace) fields = j;
    // The variant ends at the next comma outside brackets (its fields and
    // its discriminant included).
    while (j < close && kind(j) != TokenKind::Comma) {
      j = syntax::is_opener(kind(j)) ? tok_.partner(j) + 1 : j + 1;
    }
    if (kind(name) == TokenKind::Ident && !tokens_excluded(first, j - 1)) {
      const uint32_t record = add_symbol(SymbolKind::Variant, 0, name, item_first, j - 1, parent, scope);
      if (fields != kNoToken && tok_.partner(fields) > fields + 1) {
        add_fields(fields, tok_.partner(fields), record, extend_scope(scope, out_.symbols[record].name));
      }
    }
    i = j + 1;
  }
}

void SymbolWalker::visit_path(const Node& path) {
  if (!want_paths_) return;
  const uint32_t pos = tok_[path.first].start;
  const uint64_t line = line_at(pos);
  if (!firsts_.empty() && excluded(line, line)) return;
  PathAt& record = out_.paths.emplace_back();
  record.line = line;
  record.column = column_at(pos, line);
  record.text.offset = out_.strings.size();
  if (path.kind == NodeKind::NamePath) {
    out_.strings.append(syntax::name_text(tree_, path));
  } else {
    for (const Node* seg = path.child; seg; seg = seg->next) {
      if (seg != path.child) out_.strings.append("::");
      out_.strings.append(syntax::name_text(tree_, *seg));
    }
  }
  record.text.size = out_.strings.size() - record.text.offset;
  out_.strings.push_back('\0');
}

void SymbolWalker::visit_use(const Node& item) {
  if (!want_imports_) return;
  if (tokens_excluded(item.first, item.last)) return;
  bool is_pub = false;
  skip_vis(skip_attrs(item.first), &is_pub);
  // The pairs as the lists' walk flattens them.
  flatten_use_tree(tree_, item.child, import_prefix_, import_stack_,
                   [this, is_pub](TokenIndex at, std::string_view local, std::string_view prefix,
                                  std::string_view name) { add_import(at, local, prefix, name, is_pub); });
}

void SymbolWalker::add_import(TokenIndex at, std::string_view local, std::string_view prefix, std::string_view name,
                              bool is_pub) {
  ImportAt& record = out_.imports.emplace_back();
  const uint32_t pos = tok_[at].start;
  record.line = line_at(pos);
  record.column = column_at(pos, record.line);
  record.local_name = add_text(local);
  record.full_path.offset = out_.strings.size();
  out_.strings.append(prefix).append(name).push_back('\0');
  record.full_path.size = prefix.size() + name.size();
  record.is_pub = is_pub;
}

void SymbolWalker::run(const Node* first) {
  // The lists' walk, node for node (see walk.cpp).
  std::vector<const Node*>& stack = stack_;
  stack.clear();
  stack.push_back(first);
  while (!stack.empty()) {
    const Node* n = stack.back();
    if (n->next) {
      stack.back() = n->next;
    } else {
      stack.pop_back();
    }
    switch (n->kind) {
      case NodeKind::Item:
        if (!visit_item(*n)) continue;
        break;
      case NodeKind::UseItem:
        visit_use(*n);
        continue;
      case NodeKind::Member:
        pop_frames(n->first);
        visit_member(*n);
        break;
      case NodeKind::Unparsed:
        // An unparsed member still has a name; other unparsed constructs
        // (and items the lists do not define) yield nothing.
        pop_frames(n->first);
        visit_member(*n);
        continue;
      case NodeKind::Path:
        visit_path(*n);
        break;
      case NodeKind::NamePath:
        visit_path(*n);
        continue;
      default:
        break;
    }
    if (n->child) stack.push_back(n->child);
  }
}

class PartWalk final : public syntax::PartSink {
 public:
  explicit PartWalk(SymbolWalker& walker) : walker_(walker) {}
  void part(const Node* first) override { walker_.run(first); }

 private:
  SymbolWalker& walker_;
};

struct ScanContext {
  const std::vector<ExcludedRange>* excluded;
  SymbolScan* out;
  unsigned lists;
};

bool walk_symbols(void* context, std::string_view text, syntax::TokenArray& tokens, const syntax::LineTable& lines,
                  syntax::Arena& arena, std::string& error) {
  const ScanContext& c = *static_cast<const ScanContext*>(context);
  const SyntaxTree lexed{text, &tokens, nullptr};
  SymbolWalker walker(*c.excluded, *c.out, lexed, lines, c.lists);
  PartWalk parts(walker);
  return syntax::parse_file_parts(text, tokens, arena, error, parts);
}

}  // namespace

bool scan_symbols(std::string_view source, const std::vector<ExcludedRange>& excluded, SymbolScan& out,
                  std::string& error, unsigned lists) {
  out.clear();
  ScanContext context{&excluded, &out, lists};
  return scan_source_with(source, error, walk_symbols, &context);
}

void walk_symbols_tree(SymbolScan& out, const std::vector<ExcludedRange>& excluded, const SyntaxTree& tree,
                       const syntax::LineTable& lines, unsigned lists,
                       const std::vector<syntax::DamagedSpan>* damaged) {
  if (tree.root == nullptr || tree.root->child == nullptr) return;
  SymbolWalker walker(excluded, out, tree, lines, lists);
  walker.damaged_ = damaged != nullptr && !damaged->empty() ? damaged : nullptr;
  walker.run(tree.root->child);
}

}  // namespace rscan
