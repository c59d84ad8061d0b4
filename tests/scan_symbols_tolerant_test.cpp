// Tolerant symbol scans: a damaged source keeps the symbols, imports and
// paths outside the left-out regions exactly as the exact symbol scan gives
// them for the valid file with the regions excluded; valid files and limits
// are the exact scan's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/mutate.h"
#include "golden_files.h"
#include "scan/scan.h"
#include "scan/symbols.h"
#include "scan/symbols_tolerant.h"
#include "scan/tolerant.h"

namespace {

using rscan::ExcludedRange;
using rscan::Problem;
using rscan::SymbolScan;

// Every record of a scan as one line of text, for comparing two scans and
// showing where they differ.
std::string records_of(const SymbolScan& s) {
  std::ostringstream out;
  for (const rscan::Symbol& y : s.symbols) {
    out << rscan::symbol_kind_text(y.kind) << ' ' << s.text(y.name) << ' ' << y.line << ':' << y.column << " item "
        << y.item_line << '-' << y.end_line << " flags " << int{y.flags} << " parent "
        << (y.parent == rscan::kNoParent ? -1 : int64_t{y.parent}) << " scope " << s.text(y.scope) << " detail "
        << s.text(y.detail) << " trait " << s.text(y.trait_path) << '\n';
  }
  for (const rscan::ImportAt& i : s.imports) {
    out << "import " << s.text(i.local_name) << ' ' << s.text(i.full_path) << ' ' << i.line << ':' << i.column
        << (i.is_pub ? " pub" : "") << '\n';
  }
  for (const rscan::PathAt& p : s.paths) out << "path " << s.text(p.text) << ' ' << p.line << ':' << p.column << '\n';
  return out.str();
}

bool in_regions(uint64_t line, const std::vector<Problem>& problems) {
  return std::any_of(problems.begin(), problems.end(),
                     [line](const Problem& p) { return p.first_line <= line && line <= p.last_line; });
}

// Where a tolerant scan of a damaged file breaks its promise against the
// exact scan of the valid file with the regions excluded (empty when it
// keeps it). The imports and paths are the same. The symbols whose names
// lie outside every region are the same, in order; a symbol inside an
// element whose header lies in a region (a function or impl kept with its
// body) may differ in its scope and parent, and an element whose own first
// line lies in one may differ in what is read from its header (flags, first
// line, an impl's texts). A symbol named inside a region is the valid
// file's, on the same line, but for an impl whose header is damaged, which
// is named after it as it is.
std::string broken_promise(const SymbolScan& tolerant, const SymbolScan& exact, const std::vector<Problem>& problems) {
  std::ostringstream out;
  const auto outside = [&](const SymbolScan& s) {
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < s.symbols.size(); ++i) {
      if (!in_regions(s.symbols[i].line, problems)) kept.push_back(i);
    }
    return kept;
  };
  const auto header_damaged_above = [&](const SymbolScan& s, uint32_t i) {
    for (uint32_t p = s.symbols[i].parent; p != rscan::kNoParent; p = s.symbols[p].parent) {
      if (in_regions(s.symbols[p].line, problems) || in_regions(s.symbols[p].item_line, problems)) return true;
    }
    return false;
  };
  const auto who = [](const SymbolScan& s, uint32_t i) {
    if (i == rscan::kNoParent) return std::string("none");
    const rscan::Symbol& y = s.symbols[i];
    return std::string(rscan::symbol_kind_text(y.kind)) + ' ' + std::string(s.text(y.name)) + ' ' +
           std::to_string(y.line) + ':' + std::to_string(y.column);
  };
  const std::vector<uint32_t> a = outside(tolerant);
  const std::vector<uint32_t> b = outside(exact);
  if (a.size() != b.size()) out << a.size() << " symbols outside the regions, not " << b.size() << '\n';
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    const rscan::Symbol& x = tolerant.symbols[a[k]];
    const rscan::Symbol& y = exact.symbols[b[k]];
    if (who(tolerant, a[k]) != who(exact, b[k]) || x.end_line != y.end_line) {
      out << who(tolerant, a[k]) << " for " << who(exact, b[k]) << '\n';
      continue;
    }
    if (!in_regions(y.item_line, problems) &&
        (x.flags != y.flags || x.item_line != y.item_line || tolerant.text(x.detail) != exact.text(y.detail) ||
         tolerant.text(x.trait_path) != exact.text(y.trait_path))) {
      out << who(exact, b[k]) << ": header fields differ\n";
    }
    if (!header_damaged_above(exact, b[k]) && !header_damaged_above(tolerant, a[k]) &&
        (tolerant.text(x.scope) != exact.text(y.scope) || who(tolerant, x.parent) != who(exact, y.parent))) {
      out << who(exact, b[k]) << ": scope " << tolerant.text(x.scope) << " for " << exact.text(y.scope) << '\n';
    }
  }
  for (uint32_t i = 0; i < tolerant.symbols.size(); ++i) {
    // An impl kept with its members is named after its header as it is.
    if (!in_regions(tolerant.symbols[i].line, problems) || tolerant.symbols[i].kind == rscan::SymbolKind::Impl) {
      continue;
    }
    // Its column may have moved with the edit on its line.
    const rscan::Symbol& x = tolerant.symbols[i];
    bool found = false;
    for (const rscan::Symbol& y : exact.symbols) {
      found = found || (x.kind == y.kind && x.line == y.line && tolerant.text(x.name) == exact.text(y.name));
    }
    if (!found) out << who(tolerant, i) << " is not the valid file's\n";
  }
  SymbolScan lists_a;
  SymbolScan lists_b;
  lists_a.imports = tolerant.imports;
  lists_a.paths = tolerant.paths;
  lists_a.strings = tolerant.strings;
  lists_b.imports = exact.imports;
  lists_b.paths = exact.paths;
  lists_b.strings = exact.strings;
  if (records_of(lists_a) != records_of(lists_b)) out << "imports or paths differ\n";
  return out.str();
}

std::vector<ExcludedRange> with_regions(std::vector<ExcludedRange> excluded, const std::vector<Problem>& problems) {
  for (const Problem& p : problems) excluded.push_back({p.first_line, p.last_line});
  return excluded;
}

// The records of the valid file `valid` with the regions of the tolerant
// scan of `damaged` excluded, and those of that tolerant scan.
struct Pair {
  std::string tolerant;
  std::string exact;
  std::vector<Problem> problems;
  std::string broken;
};

Pair scan_pair(std::string_view damaged, std::string_view valid, const std::vector<ExcludedRange>& excluded = {}) {
  Pair pair;
  SymbolScan tolerant;
  std::string error;
  EXPECT_TRUE(rscan::scan_symbols_tolerant(damaged, excluded, tolerant, pair.problems, error)) << error;
  SymbolScan exact;
  EXPECT_TRUE(rscan::scan_symbols(valid, with_regions(excluded, pair.problems), exact, error)) << error;
  pair.tolerant = records_of(tolerant);
  pair.exact = records_of(exact);
  pair.broken = broken_promise(tolerant, exact, pair.problems);
  return pair;
}

// Damage of several kinds: the regions left out, and the symbols kept.
TEST(SymbolsTolerant, DamageKinds) {
  struct Case {
    std::string_view name;
    std::string_view valid;
    std::string_view damaged;
    std::vector<ExcludedRange> regions;
    // The kept symbols, "kind name line", one a line.
    std::string_view kept;
    std::vector<ExcludedRange> excluded = {};
  };
  const Case cases[] = {
      {"an item of the file",
       "use a::b;\nstruct S { x: u8 }\nfn c() { d(); }\n",
       "use a::b;\nstruct S { x: }\nfn c() { d(); }\n",
       {{2, 2}},
       "function c 3\n"},
      {"a statement of a function body",
       "fn f() {\n    a();\n    let x = 5;\n    struct In;\n}\n",
       "fn f() {\n    a();\n    let = 5;\n    struct In;\n}\n",
       {{3, 3}},
       "function f 1\nstruct In 4\n"},
      {"a member of an impl, the others with their scope",
       "impl S {\n    fn a() {}\n    fn b() -> u8 {}\n    const C: u8 = 1;\n}\n",
       "impl S {\n    fn a() {}\n    fn b() -> {}\n    const C: u8 = 1;\n}\n",
       {{3, 3}},
       "impl S 1\nmethod a 2\nassoc_const C 4\n"},
      {"a field of a struct in an inline module",
       "mod m {\n    enum E { A, B }\n    struct T {\n        x: u8,\n    }\n}\n",
       "mod m {\n    enum E { A, B }\n    struct T {\n        x: ,\n    }\n}\n",
       {{3, 5}},
       "module m 1\nenum E 2\nvariant A 2\nvariant B 2\n"},
      {"a function whose parameters are damaged keeps its name and body",
       "fn f(a: u8) {\n    struct In;\n}\nfn g() {}\n",
       "fn f(a: u8,,) {\n    struct In;\n}\nfn g() {}\n",
       {{1, 1}},
       "function f 1\nstruct In 2\nfunction g 4\n"},
      {"a bracket dropped: the line that does not lex",
       "fn a() {}\nfn b() {\n    c();\n}\nfn d() {}\n",
       "fn a() {}\nfn b() {\n    c(;\n}\nfn d() {}\n",
       {{3, 3}},
       "function a 1\nfunction b 2\nfunction d 5\n"},
      {"with excluded ranges of the caller",
       "fn a() {}\nfn b() {}\nfn c(x: u8) {}\nfn d() {}\n",
       "fn a() {}\nfn b() {}\nfn c(x: ) {}\nfn d() {}\n",
       {{3, 3}},
       "function b 2\nfunction d 4\n",
       {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pair pair = scan_pair(c.damaged, c.valid, c.excluded);
    std::vector<ExcludedRange> regions;
    for (const Problem& p : pair.problems) regions.push_back({p.first_line, p.last_line});
    ASSERT_EQ(regions.size(), c.regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].first, c.regions[i].first);
      EXPECT_EQ(regions[i].last, c.regions[i].last);
    }
    EXPECT_EQ(pair.tolerant, pair.exact);
    SymbolScan scan;
    std::vector<Problem> problems;
    std::string error;
    ASSERT_TRUE(rscan::scan_symbols_tolerant(c.damaged, c.excluded, scan, problems, error));
    std::string kept;
    for (const rscan::Symbol& y : scan.symbols) {
      kept += std::string(rscan::symbol_kind_text(y.kind)) + ' ' + std::string(scan.text(y.name)) + ' ' +
              std::to_string(y.line) + '\n';
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// Every valid golden file, with its excluded ranges: the exact records and
// no problem.
TEST(SymbolsTolerant, ValidGoldenFilesAreExact) {
  for (const auto& path : golden::sources("ok")) {
    SCOPED_TRACE(path.filename().string());
    const std::string source = golden::read_file(path);
    SymbolScan exact;
    SymbolScan tolerant;
    std::vector<Problem> problems;
    std::string error;
    ASSERT_TRUE(rscan::scan_symbols(source, {}, exact, error)) << error;
    ASSERT_TRUE(rscan::scan_symbols_tolerant(source, {}, tolerant, problems, error)) << error;
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(records_of(tolerant), records_of(exact));
  }
}

// The lists asked for are the only ones collected, in recovery too.
TEST(SymbolsTolerant, ListsAskedFor) {
  const std::string_view damaged = "use a::b;\nfn f(=) {}\nfn g() { h(); }\n";
  for (unsigned lists : {0u, rscan::kWithImports, rscan::kWithPaths, rscan::kWithImports | rscan::kWithPaths}) {
    SymbolScan scan;
    std::vector<Problem> problems;
    std::string error;
    ASSERT_TRUE(rscan::scan_symbols_tolerant(damaged, {}, scan, problems, error, lists));
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_EQ(scan.symbols.size(), 1u);
    EXPECT_EQ(scan.imports.size(), (lists & rscan::kWithImports) ? 1u : 0u);
    EXPECT_EQ(scan.paths.size(), (lists & rscan::kWithPaths) ? 1u : 0u);
  }
}

// Limits stay errors, also when recovery meets them past the first damage;
// a text where nothing lexes is one region and no symbol.
TEST(SymbolsTolerant, LimitsAndHopelessText) {
  const std::string deep = "fn f() " + std::string(2000000, '{') + std::string(2000000, '}') + "\n";
  for (const std::string& source : {deep, "fn g( {}\n" + deep}) {
    SymbolScan scan;
    std::vector<Problem> problems;
    std::string error;
    EXPECT_FALSE(rscan::scan_symbols_tolerant(source, {}, scan, problems, error));
    EXPECT_NE(error.find("nesting too deep"), std::string::npos) << error;
    EXPECT_TRUE(scan.symbols.empty());
    EXPECT_TRUE(problems.empty());
  }
  SymbolScan scan;
  std::vector<Problem> problems;
  std::string error;
  ASSERT_TRUE(rscan::scan_symbols_tolerant("fn a() { \"\n", {}, scan, problems, error)) << error;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].first_line, 1u);
  EXPECT_EQ(problems[0].last_line, 2u);
  EXPECT_TRUE(scan.symbols.empty());
}

// What the tolerant symbol scan and the tolerant lists share, on every
// kind of edit of the golden files (unbalanced ones too): the same problems,
// the definitions list as the symbols of its eight kinds, in order, and the
// same imports and paths.
TEST(SymbolsTolerant, AgreesWithTheTolerantLists) {
  using rscan::testing::Edit;
  size_t checked = 0;
  for (const auto& path : golden::sources("ok")) {
    const std::string source = golden::read_file(path);
    const auto tokens = rscan::testing::token_extents(source);
    if (tokens.empty()) continue;
    rscan::testing::Random random{static_cast<uint32_t>(source.size()) + 7};
    const size_t step = std::max<size_t>(1, tokens.size() / 25);
    for (size_t at = 0; at < tokens.size(); at += step) {
      for (int e = 0; e < static_cast<int>(Edit::count); ++e) {
        const std::string mutant = rscan::testing::mutate(source, tokens, static_cast<Edit>(e), at, random);
        rscan::Scan lists;
        std::vector<Problem> list_problems;
        std::string error;
        const bool lists_ok = rscan::scan_source_tolerant(mutant, lists, list_problems, error);
        SymbolScan symbols;
        std::vector<Problem> problems;
        const bool ok = rscan::scan_symbols_tolerant(mutant, {}, symbols, problems, error);
        ASSERT_EQ(ok, lists_ok) << mutant;
        if (!ok) continue;
        ASSERT_EQ(problems.size(), list_problems.size()) << mutant;
        for (size_t i = 0; i < problems.size(); ++i) {
          EXPECT_EQ(problems[i].line, list_problems[i].line);
          EXPECT_EQ(problems[i].column, list_problems[i].column);
          EXPECT_EQ(problems[i].message, list_problems[i].message);
          EXPECT_EQ(problems[i].first_line, list_problems[i].first_line);
          EXPECT_EQ(problems[i].last_line, list_problems[i].last_line);
        }
        std::vector<std::string> definitions;
        for (const rscan::Symbol& y : symbols.symbols) {
          if (y.kind >= rscan::SymbolKind::Const && y.kind <= rscan::SymbolKind::Union) {
            definitions.emplace_back(symbols.text(y.name));
          }
        }
        ASSERT_EQ(definitions, lists.definitions) << mutant;
        ASSERT_EQ(symbols.imports.size(), lists.import_pairs.size()) << mutant;
        for (size_t i = 0; i < symbols.imports.size(); ++i) {
          EXPECT_EQ(symbols.text(symbols.imports[i].local_name), lists.import_pairs[i].local_name);
          EXPECT_EQ(symbols.text(symbols.imports[i].full_path), lists.import_pairs[i].full_path);
        }
        ASSERT_EQ(symbols.paths.size(), lists.paths.size()) << mutant;
        for (size_t i = 0; i < symbols.paths.size(); ++i) {
          EXPECT_EQ(symbols.paths[i].line, lists.paths[i].line);
          EXPECT_EQ(symbols.text(symbols.paths[i].text), lists.paths[i].text);
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 500u);
}

// The contract on edits of the golden files that keep every line break,
// bracket and quote: for each edit the exact scan refuses, the tolerant
// records equal the exact records of the original with the regions
// excluded.
TEST(SymbolsTolerant, ContractOnTokenEdits) {
  using rscan::testing::Edit;
  size_t checked = 0;
  for (const auto& path : golden::sources("ok")) {
    const std::string source = golden::read_file(path);
    for (const rscan::testing::EditedSource& edited : rscan::testing::balanced_edits(source)) {
      const std::string& mutant = edited.text;
      const Edit edit = edited.edit;
      const size_t at = edited.at;
      SymbolScan exact;
      std::string error;
      if (rscan::scan_symbols(mutant, {}, exact, error)) continue;
      const Pair pair = scan_pair(mutant, source);
      ASSERT_EQ(pair.broken, "") << path.filename() << " edit " << static_cast<int>(edit) << " at token " << at
                                 << ":\n"
                                 << mutant << "\ntolerant:\n"
                                 << pair.tolerant << "\nexact:\n"
                                 << pair.exact;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200u);
}

}  // namespace
