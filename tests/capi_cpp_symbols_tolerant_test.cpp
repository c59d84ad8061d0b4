// Tolerant symbol scans through the public interface: the C functions and
// the C++ wrapper (built as C++17, the wrapper's promise).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rscan/rscan.h"
#include "rscan/rscan.hpp"

namespace {

// The symbols of a result as "kind name line:column", one a line.
std::string symbols_of(const rscan_symbols* s) {
  // A refused result gives a NULL list and a count of 0, so its text is empty. Two refused results
  // would compare equal, so the tests also check ok or compare with a literal text.
  size_t n = 0;
  const rscan_symbol* records = rscan_symbols_symbols(s, &n);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += std::string(rscan_symbol_kind_name(records[i].kind)) + ' ' +
           std::string(records[i].name.data, records[i].name.length) + ' ' + std::to_string(records[i].line) + ':' +
           std::to_string(records[i].column) + '\n';
  }
  return out;
}

// A damaged source: the problem, and the records outside it equal to the
// exact symbol scan of the valid file with the problem's lines excluded.
TEST(CapiSymbolsTolerant, DamagedSourceKeepsTheRest) {
  const std::string_view valid = "use a::b;\nfn f() {}\nimpl S {\n    fn m(&self) -> u8 { g() }\n}\nfn h() {}\n";
  const std::string_view damaged = "use a::b;\nfn f() {}\nimpl S {\n    fn m(&self) -> u8 { g() }\n}\nfn h(=) {}\n";
  const rscan_range excluded[] = {{2, 2}};
  rscan_symbols* s = rscan_scan_symbols_tolerant(damaged.data(), damaged.size(), excluded, 1);
  ASSERT_NE(s, nullptr);
  // Damage is not an error here: the scan stays ok and reports the bad part in its problem list.
  ASSERT_EQ(rscan_symbols_ok(s), 1);
  ASSERT_EQ(rscan_symbols_problem_count(s), 1u);
  const rscan_problem* p = rscan_symbols_problem(s, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->line, 6u);
  EXPECT_EQ(p->column, 6u);
  EXPECT_EQ(std::string_view(p->message, p->message_length), "expected a pattern, found `=`");
  EXPECT_EQ(p->message[p->message_length], '\0');
  EXPECT_EQ(p->first_line, 6u);
  EXPECT_EQ(p->last_line, 6u);
  EXPECT_EQ(rscan_symbols_problem(s, 1), nullptr);

  const rscan_range with_region[] = {{2, 2}, {6, 6}};
  rscan_symbols* exact = rscan_scan_symbols(valid.data(), valid.size(), with_region, 2);
  ASSERT_EQ(rscan_symbols_ok(exact), 1);
  EXPECT_EQ(rscan_symbols_problem_count(exact), 0u);
  EXPECT_EQ(symbols_of(s), symbols_of(exact));
  EXPECT_EQ(symbols_of(s), "impl S 3:6\nmethod m 4:8\n");
  size_t imports = 0;
  size_t paths = 0;
  const rscan_import* import = rscan_symbols_imports(s, &imports);
  rscan_symbols_paths(s, &paths);
  ASSERT_EQ(imports, 1u);
  EXPECT_EQ(std::string_view(import[0].full_path.data, import[0].full_path.length), "a::b");
  EXPECT_EQ(paths, 4u);  // S, the receiver's Self, u8, g
  rscan_symbols_free(exact);
  rscan_symbols_free(s);

  // Only the lists asked for.
  s = rscan_scan_symbols_tolerant_with(damaged.data(), damaged.size(), nullptr, 0, RSCAN_WITH_PATHS);
  ASSERT_EQ(rscan_symbols_ok(s), 1);
  EXPECT_EQ(rscan_symbols_problem_count(s), 1u);
  rscan_symbols_imports(s, &imports);
  rscan_symbols_paths(s, &paths);
  // The variable still held 1 from the first scan, so 0 shows that the call wrote it: the `use` is
  // in the source, but its list was not asked for.
  EXPECT_EQ(imports, 0u);
  EXPECT_EQ(paths, 4u);
  rscan_symbols_free(s);
}

TEST(CapiSymbolsTolerant, AcceptedSourceIsTheExactScan) {
  const std::string_view source = "mod m {\n    pub struct S { x: u8 }\n}\n";
  rscan_symbols* exact = rscan_scan_symbols(source.data(), source.size(), nullptr, 0);
  rscan_symbols* tolerant = rscan_scan_symbols_tolerant(source.data(), source.size(), nullptr, 0);
  ASSERT_EQ(rscan_symbols_ok(tolerant), 1);
  EXPECT_EQ(rscan_symbols_problem_count(tolerant), 0u);
  EXPECT_EQ(rscan_symbols_problem(tolerant, 0), nullptr);
  EXPECT_EQ(symbols_of(tolerant), symbols_of(exact));
  // Columns count from 1: four spaces, `pub ` and `struct ` take 4 + 4 + 7 = 15 characters, which
  // puts `S` at column 16.
  EXPECT_EQ(symbols_of(tolerant), "module m 1:5\nstruct S 2:16\nfield x 2:20\n");
  rscan_symbols_free(exact);
  rscan_symbols_free(tolerant);
}

// Limits and bad arguments answer as the tolerant lists and the exact
// symbol scan do.
TEST(CapiSymbolsTolerant, ErrorsAreTheListsErrors) {
  const std::string deep = "fn f() " + std::string(2000000, '{') + std::string(2000000, '}') + "\n";
  // One real range, which a case below passes with a count of 2^60. At 16 bytes a range that makes
  // 2^64 bytes, which wraps to 0 in a 64-bit size_t, so the refusal cannot rest on the multiplied
  // size.
  const rscan_range range{1, 1};
  const struct {
    const char* name;
    std::string source;
    size_t length;
    const rscan_range* excluded;
    size_t count;
    int kind;
  } cases[] = {
      {"not UTF-8", "fn a( {}\n// \xFF\n", 0, nullptr, 0, RSCAN_ERROR_NOT_UTF8},
      {"too deep", deep, 0, nullptr, 0, RSCAN_ERROR_TOO_DEEP},
      {"too deep after the damage", "fn a( {}\n" + deep, 0, nullptr, 0, RSCAN_ERROR_TOO_DEEP},
      {"NULL ranges with a count", "fn f() {}", 0, nullptr, 3, RSCAN_ERROR_INVALID_ARGUMENT},
      {"a count past memory", "fn f() {}", 0, &range, size_t{1} << 60, RSCAN_ERROR_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rscan_symbols* s = rscan_scan_symbols_tolerant(c.source.data(), c.source.size(), c.excluded, c.count);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rscan_symbols_ok(s), 0);
    EXPECT_EQ(rscan_symbols_error_kind(s), c.kind);
    // This holds even for the case with `fn a( {}` ahead of the deep blocks: a scan that fails
    // gives its error and drops the damage it passed.
    EXPECT_EQ(rscan_symbols_problem_count(s), 0u);
    // A value the call must overwrite, to show that a refused result sets the count to 0.
    size_t n = 7;
    EXPECT_EQ(rscan_symbols_symbols(s, &n), nullptr);
    EXPECT_EQ(n, 0u);
    // The cases with bad ranges stay out, since the list scan below is given no ranges and would
    // accept their source.
    if (c.excluded == nullptr && c.count == 0) {
      // The same answer as the tolerant lists'.
      rscan_tolerant_result* lists = rscan_scan_tolerant(c.source.data(), c.source.size(), nullptr, 0);
      size_t a = 0;
      size_t b = 0;
      const char* mine = rscan_symbols_error_message(s, &a);
      const char* theirs = rscan_tolerant_result_error_message(lists, &b);
      EXPECT_EQ(std::string_view(mine, a), std::string_view(theirs, b));
      EXPECT_EQ(rscan_tolerant_result_error_kind(lists), c.kind);
      rscan_tolerant_result_free(lists);
    }
    rscan_symbols_free(s);
  }
  rscan_symbols* s = rscan_scan_symbols_tolerant(nullptr, 4, nullptr, 0);
  EXPECT_EQ(rscan_symbols_error_kind(s), RSCAN_ERROR_INVALID_ARGUMENT);
  rscan_symbols_free(s);
  EXPECT_EQ(rscan_symbols_problem_count(nullptr), 0u);
  EXPECT_EQ(rscan_symbols_problem(nullptr, 0), nullptr);
}

TEST(CppSymbolsTolerant, Wrapper) {
  const rscan::Symbols s = rscan::scan_symbols_tolerant("struct A;\nstruct B { x: }\nenum C { D }\n", {{1, 1}});
  ASSERT_TRUE(s);
  ASSERT_EQ(s.problems().size(), 1u);
  const rscan::Problem p = s.problems()[0];
  EXPECT_EQ(p.first_line, 2u);
  EXPECT_EQ(p.last_line, 2u);
  EXPECT_FALSE(p.message.empty());
  std::vector<std::string> names;
  for (const rscan::Symbol& y : s.symbols())
    names.push_back(std::string(rscan::kind_name(y.kind)) + ' ' + std::string(y.name));
  EXPECT_EQ(names, (std::vector<std::string>{"enum C", "variant D"}));

  rscan::Symbols moved;
  // The temporary is gone after this statement, so the checks below read what `moved` took over
  // from it.
  moved = rscan::scan_symbols_tolerant("fn f() {}\n");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved.problems().empty());
  EXPECT_EQ(moved.symbols().size(), 1u);
  // An exact scan's result has no problems either.
  EXPECT_TRUE(rscan::scan_symbols("fn f( {}\n").problems().empty());
  const std::vector<rscan::Range> ranges = {{3, 3}};
  EXPECT_EQ(rscan::scan_symbols_tolerant("fn f( {}\n", ranges).problems().size(), 1u);
}

}  // namespace
