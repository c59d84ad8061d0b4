// The symbol scan: every named thing of a source with its kind and place,
// and the imports and paths with their columns, for indexers, editors and
// build tools. It is a walk of its own over the same parse as the lists'
// walk, which it leaves untouched: the filter pays nothing for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/records.h"

namespace rscan {

namespace syntax {
struct SyntaxTree;
class LineTable;
struct DamagedSpan;
}  // namespace syntax

enum class SymbolKind : uint8_t {
  None,
#define RSCAN_SYMBOL_KIND(name, text, letter, tag_name) name,
#include "scan/symbol_kinds.def"
};

inline constexpr int kSymbolKindCount = 0
#define RSCAN_SYMBOL_KIND(name, text, letter, tag_name) +1
#include "scan/symbol_kinds.def"
    ;

// The kind's name in JSON records ("const", "assoc_type"...), its tags
// file letter and its tags file long name; empty (or 0) for None and for a
// value out of range.
std::string_view symbol_kind_text(SymbolKind kind);
char symbol_kind_letter(SymbolKind kind);
std::string_view symbol_kind_tag_name(SymbolKind kind);

// A piece of SymbolScan::strings.
struct TextSpan {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Symbol flags.
// Declared `pub` (in any form: `pub(crate)` too).
inline constexpr uint8_t kSymbolPub = 1;
// A module declared with `mod name;`, whose items are in another file.
inline constexpr uint8_t kSymbolOutOfLine = 2;

inline constexpr uint32_t kNoParent = UINT32_MAX;

// One named thing. Line and column are those of the name's first
// character (the column in characters from 1); `item_line` is the line
// where the item itself begins (after its attributes and doc comments) and
// `end_line` the line of its last token.
struct Symbol {
  SymbolKind kind = SymbolKind::None;
  uint8_t flags = 0;
  // The symbol of the enclosing module, function, trait or impl block (for
  // fields and variants: the struct, union, enum or variant), or kNoParent.
  uint32_t parent = kNoParent;
  uint64_t line = 0;
  uint64_t column = 0;
  uint64_t item_line = 0;
  uint64_t end_line = 0;
  TextSpan name;
  // The enclosing names joined by "::" (see scan_symbols).
  TextSpan scope;
  // Impl: the self type as written; extern crate: the alias after `as`;
  // module: the value of its `#[path = "..."]`. Empty otherwise.
  TextSpan detail;
  // Impl: the trait path as written, for a trait impl. Empty otherwise.
  TextSpan trait_path;
};

// One import pair with the place of its local name (for a glob, the `*`).
struct ImportAt {
  uint64_t line = 0;
  uint64_t column = 0;
  TextSpan local_name;
  TextSpan full_path;
  // Whether the `use` declaration is `pub` (a re-export).
  bool is_pub = false;
};

// One path with the place of its first token.
struct PathAt {
  uint64_t line = 0;
  uint64_t column = 0;
  TextSpan text;
};

struct SymbolScan {
  std::vector<Symbol> symbols;
  std::vector<ImportAt> imports;
  std::vector<PathAt> paths;
  // The text of every span above.
  std::string strings;

  std::string_view text(TextSpan s) const { return std::string_view(strings).substr(s.offset, s.size); }
  void clear() {
    symbols.clear();
    imports.clear();
    paths.clear();
    strings.clear();
  }
};

// Scans `source` (a whole file) for its symbols, imports and paths, leaving
// out what `excluded` excludes as the lists do: an item wholly inside a
// range yields nothing, nor does anything inside it; a member, field or
// variant wholly inside one yields no symbol; a path is left out when its
// first line is excluded. `out` is cleared first.
//
// Symbols come in the order of the lists' walk, which is source order but
// that a function's `where` clause is visited with its generic parameters
// (the fields and variants of a type come right after the type). The
// imports and paths are the lists' own, in their order.
//
// Scope: the names of the enclosing modules, functions and traits, and of
// impl blocks as `impl SELF` or `impl TRAIT for SELF` (the types as written,
// spaces collapsed), from the outermost, joined by "::", e.g.
// `outer::impl fmt::Display for Counts<T>::fmt`; empty at the top of the
// file. A struct's, union's or enum's fields and variants have the type's
// scope followed by its name (and a variant's fields the variant's name).
// A scope longer than kMaxScope bytes is not extended further: deeper
// symbols keep the last scope that fitted (`parent` always gives the whole
// chain).
//
// Returns false with the parser's message in `error` when the source is not
// accepted.
//
// `lists` says which of the imports and paths to collect besides the
// symbols (kWithImports, kWithPaths; both by default).
inline constexpr size_t kMaxScope = 512;
inline constexpr unsigned kWithImports = 1;
inline constexpr unsigned kWithPaths = 2;
[[nodiscard]] bool scan_symbols(std::string_view source, const std::vector<ExcludedRange>& excluded, SymbolScan& out,
                                std::string& error, unsigned lists = kWithImports | kWithPaths);

// The same walk over a whole tree parsed beforehand (the tree a tolerant
// scan kept), appending to `out`. `damaged`, when given, is the recovery's
// list of the spans it left out: a kept member whose header lies in one
// (its body was kept) yields its method only where its name cannot have
// been changed by the damage (see symbols_tolerant.h).
void walk_symbols_tree(SymbolScan& out, const std::vector<ExcludedRange>& excluded, const syntax::SyntaxTree& tree,
                       const syntax::LineTable& lines, unsigned lists = kWithImports | kWithPaths,
                       const std::vector<syntax::DamagedSpan>* damaged = nullptr);

}  // namespace rscan
