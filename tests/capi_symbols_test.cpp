// The symbol scan through the library's public headers: the C records and
// their strings, errors as the lists' errors, NULL handles, the kind table,
// the C++ views, and scans on several threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rscan/rscan.h"
#include "rscan/rscan.hpp"

namespace {

// Scans short Rust sources through the C and C++ interfaces and checks the records that come back.
// Where the older rscan_scan gives the same facts, its result on the same input serves as the
// reference; the other expectations are written out by hand. In C, a test scans, reads an array
// together with its count, compares, and frees the handle last. Several tests share the text below
// and rely on its line numbers, columns and symbol order, so a change to it means recounting them.
const char kSource[] =
    "//! Docs.\n"
    "pub mod a {\n"
    "    pub use crate::b::{C as D, *};\n"
    "    pub struct S { pub x: u8 }\n"
    "    impl std::fmt::Debug for S { fn fmt(&self) {} }\n"
    "    const K: u8 = 1;\n"
    "}\n"
    "fn main() { let _ = a::S { x: 1 }; }\n";

TEST(CapiSymbols, RecordsAgreeWithTheLists) {
  // The length leaves out the array's closing NUL, which is not part of the source.
  rscan_symbols* s = rscan_scan_symbols(kSource, sizeof kSource - 1, nullptr, 0);
  rscan_result* r = rscan_scan(kSource, sizeof kSource - 1, nullptr, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(rscan_symbols_ok(s), 1);
  size_t n = 0;
  const rscan_symbol* symbols = rscan_symbols_symbols(s, &n);
  std::vector<std::string> definitions;
  for (size_t i = 0; i < n; ++i) {
    const rscan_symbol& y = symbols[i];
    // Every string ends with a NUL byte; empty ones too.
    for (const rscan_string& str : {y.name, y.scope, y.detail, y.trait_path}) {
      // Checked before the byte at the end is read, since an absent detail or trait path must
      // still be a readable empty string. The strlen comparison below also rules out a NUL inside
      // the text.
      ASSERT_NE(str.data, nullptr);
      EXPECT_EQ(str.data[str.length], '\0');
      EXPECT_EQ(std::strlen(str.data), str.length);
    }
    // The lists' definitions are picked out by a range of kind values, so this relies on those
    // kinds being numbered together from CONST to UNION. Modules and impls are symbols but not
    // definitions.
    if (y.kind >= RSCAN_SYMBOL_CONST && y.kind <= RSCAN_SYMBOL_UNION) definitions.emplace_back(y.name.data);
  }
  std::vector<std::string> want;
  for (size_t i = 0; i < rscan_result_definition_count(r); ++i) want.emplace_back(rscan_result_definition(r, i, nullptr));
  EXPECT_EQ(definitions, want);
  // In source order: a, S, x, the impl, fmt, K and main, at indices 0 to 6.
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(symbols[0].kind, RSCAN_SYMBOL_MODULE);
  EXPECT_EQ(symbols[0].parent, RSCAN_NO_PARENT);
  EXPECT_EQ(symbols[0].flags, unsigned{RSCAN_SYMBOL_PUB});
  EXPECT_EQ(symbols[3].kind, RSCAN_SYMBOL_IMPL);
  // An impl takes the name of its type, and the trait is kept apart in trait_path. Only the scope
  // of what lies inside spells out the whole impl header.
  EXPECT_STREQ(symbols[3].name.data, "S");
  EXPECT_STREQ(symbols[3].trait_path.data, "std::fmt::Debug");
  EXPECT_STREQ(symbols[4].scope.data, "a::impl std::fmt::Debug for S");
  // A parent is an index into this same array: fmt at 4 points to the impl at 3.
  EXPECT_EQ(symbols[4].parent, 3u);

  size_t imports = 0;
  const rscan_import* im = rscan_symbols_imports(s, &imports);
  // Asserted, not expected, because the lines below index both results with the same numbers.
  ASSERT_EQ(imports, rscan_result_import_count(r));
  ASSERT_EQ(imports, 2u);
  EXPECT_STREQ(im[0].local_name.data, "D");
  EXPECT_STREQ(im[0].full_path.data, rscan_result_import_full_path(r, 0, nullptr));
  EXPECT_EQ(im[0].column, 29u);
  // The glob is the second import and takes its visibility from the same pub use.
  EXPECT_EQ(im[1].is_pub, 1);
  size_t paths = 0;
  const rscan_path* p = rscan_symbols_paths(s, &paths);
  ASSERT_EQ(paths, rscan_result_path_count(r));
  for (size_t i = 0; i < paths; ++i) {
    EXPECT_EQ(p[i].line, rscan_result_path_line(r, i));
    EXPECT_STREQ(p[i].text.data, rscan_result_path_text(r, i, nullptr));
  }
  // Freed only after the last comparison, as the records and strings above are read through these
  // handles.
  rscan_result_free(r);
  rscan_symbols_free(s);
}

TEST(CapiSymbols, ExcludedRanges) {
  const rscan_range ranges[] = {{4, 5}};
  rscan_symbols* s = rscan_scan_symbols(kSource, sizeof kSource - 1, ranges, 1);
  size_t n = 0;
  const rscan_symbol* symbols = rscan_symbols_symbols(s, &n);
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.emplace_back(symbols[i].name.data);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "K", "main"}));
  rscan_symbols_free(s);
}

TEST(CapiSymbols, ErrorsAreTheListsErrors) {
  // An unclosed parameter list, a byte that cannot occur in UTF-8, and unclosed parentheses in a
  // body.
  const std::string sources[] = {"fn f( {", std::string("fn \xff() {}"), "fn f() { ((((( }"};
  for (const std::string& source : sources) {
    rscan_symbols* s = rscan_scan_symbols(source.data(), source.size(), nullptr, 0);
    rscan_result* r = rscan_scan(source.data(), source.size(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rscan_symbols_ok(s), 0);
    EXPECT_STREQ(rscan_symbols_error_message(s, nullptr), rscan_result_error(r));
    EXPECT_EQ(rscan_symbols_error_kind(s), rscan_result_error_kind(r));
    EXPECT_EQ(rscan_symbols_error_line(s), rscan_result_error_line(r));
    EXPECT_EQ(rscan_symbols_error_column(s), rscan_result_error_column(r));
    // A nonzero start value shows that the call itself writes the 0 on failure.
    size_t n = 99;
    EXPECT_EQ(rscan_symbols_symbols(s, &n), nullptr);
    EXPECT_EQ(n, 0u);
    rscan_result_free(r);
    rscan_symbols_free(s);
  }
}

TEST(CapiSymbols, NullHandlesAndEmptySources) {
  size_t n = 99;
  EXPECT_EQ(rscan_symbols_ok(nullptr), 0);
  EXPECT_EQ(rscan_symbols_symbols(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // The count pointer may be null as well as the handle.
  EXPECT_EQ(rscan_symbols_imports(nullptr, nullptr), nullptr);
  EXPECT_EQ(rscan_symbols_paths(nullptr, nullptr), nullptr);
  EXPECT_EQ(rscan_symbols_error_message(nullptr, &n), nullptr);
  EXPECT_EQ(rscan_symbols_error_kind(nullptr), RSCAN_ERROR_NONE);
  rscan_symbols_free(nullptr);
  // A null source is valid when its length is 0; with a nonzero length it is refused, as the next
  // test shows.
  rscan_symbols* s = rscan_scan_symbols(nullptr, 0, nullptr, 0);
  EXPECT_EQ(rscan_symbols_ok(s), 1);
  EXPECT_EQ(rscan_symbols_symbols(s, &n), nullptr);
  EXPECT_EQ(n, 0u);
  rscan_symbols_free(s);
}

// The arguments the lists' scan refuses are refused alike, with its message.
TEST(CapiSymbols, InvalidArgumentsAreTheListsErrors) {
  // The only range behind the count of 2^60 in the last case, so the refusal has to come from the
  // count alone, before a second range is read.
  const rscan_range range{1, 1};
  const struct {
    const char* source;
    size_t length;
    const rscan_range* excluded;
    size_t count;
    // Text that the error message must contain, naming the argument at fault.
    const char* names;
  } cases[] = {
      {nullptr, 4, nullptr, 0, "source"},
      {"fn f() {}", 9, nullptr, 3, "excluded"},
      {"fn f() {}", 9, &range, size_t{1} << 60, "excluded_count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    rscan_symbols* s = rscan_scan_symbols(c.source, c.length, c.excluded, c.count);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rscan_symbols_ok(s), 0);
    EXPECT_EQ(rscan_symbols_error_kind(s), RSCAN_ERROR_INVALID_ARGUMENT);
    size_t length = 0;
    const char* text = rscan_symbols_error_message(s, &length);
    const std::string message(text, length);
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    rscan_symbols_free(s);
  }
}

TEST(CapiSymbols, KindTable) {
  std::set<std::string> names;
  for (int k = RSCAN_SYMBOL_CONST; k <= RSCAN_SYMBOL_FOREIGN_TYPE; ++k) {
    names.insert(rscan_symbol_kind_name(k));
    EXPECT_NE(rscan_symbol_kind_letter(k), 0) << k;
    EXPECT_STRNE(rscan_symbol_kind_tag_name(k), "") << k;
  }
  // The set merges equal names, so two kinds sharing one would leave it short of 21. A new kind in
  // this span changes the number.
  EXPECT_EQ(names.size(), 21u);
  EXPECT_EQ(names.count(""), 0u);
  // Just below, negative, just above and far above the valid kinds: the name is an empty string,
  // not null, and the letter is 0.
  for (int k : {0, -1, RSCAN_SYMBOL_FOREIGN_TYPE + 1, 1000}) {
    EXPECT_STREQ(rscan_symbol_kind_name(k), "");
    EXPECT_EQ(rscan_symbol_kind_letter(k), 0);
  }
  // universal-ctags's letters where ctags has the kind.
  EXPECT_EQ(rscan_symbol_kind_letter(RSCAN_SYMBOL_IMPL), 'c');
  EXPECT_EQ(rscan_symbol_kind_letter(RSCAN_SYMBOL_METHOD), 'P');
  EXPECT_EQ(rscan_symbol_kind_letter(RSCAN_SYMBOL_VARIANT), 'e');
  EXPECT_STREQ(rscan_symbol_kind_tag_name(RSCAN_SYMBOL_TRAIT), "interface");
}

TEST(CapiSymbols, CppViews) {
  rscan::Symbols s = rscan::scan_symbols(kSource, {{8, 8}});
  ASSERT_TRUE(s);
  std::vector<std::string> seen;
  for (rscan::Symbol y : s.symbols()) seen.push_back(std::string(y.kind_name()) + " " + std::string(y.name));
  EXPECT_EQ(seen, (std::vector<std::string>{"module a", "struct S", "field x", "impl S", "method fmt", "const K"}));
  EXPECT_EQ(s.symbols()[4].parent, 3u);
  EXPECT_EQ(s.symbols()[0].parent, rscan::Symbol::no_parent);
  EXPECT_TRUE(s.symbols()[1].is_pub);
  EXPECT_EQ(s.imports()[0].local_name, "D");
  EXPECT_TRUE(s.imports()[0].is_pub);
  // Moving hands the result over and leaves the source testing false, while the views taken from
  // the new owner still hold everything.
  rscan::Symbols moved = std::move(s);
  EXPECT_FALSE(s);
  // doc, u8, std::fmt::Debug, S, Self (the receiver's), u8; line 8 is out.
  EXPECT_EQ(moved.paths().size(), 6u);
  EXPECT_EQ(moved.paths()[2].text, "std::fmt::Debug");
  EXPECT_EQ(moved.paths()[2].line, 5u);
  EXPECT_EQ(moved.paths()[2].column, 10u);
  rscan::Symbols bad = rscan::scan_symbols("fn (");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error_kind(), rscan::ErrorKind::not_rust);
  // A failed scan gives an empty view, so a loop over it simply does nothing.
  EXPECT_TRUE(bad.symbols().empty());
}

TEST(CapiSymbols, ThreadsScanAtOnce) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "mod m" + std::to_string(i) + " { fn f() {} struct S { x: u8 } }\n";
  // Captures the source by reference; the threads share that one string and only read it, while
  // each call has a scan result of its own.
  const auto count = [&] {
    rscan::Symbols s = rscan::scan_symbols(big);
    return s.symbols().size();
  };
  const size_t want = count();
  // Four symbols for each of the 2000 lines: the module, f, S and the field x.
  EXPECT_EQ(want, 8000u);
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the elements never move while threads write to them.
  std::vector<size_t> got(4);
  for (size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value because the loop goes on changing its own copy; each thread
    // then writes only to its own element.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) got[t] = count();
    });
  }
  // All threads are joined before got is read, which also keeps the captured locals alive for as
  // long as they are used.
  for (std::thread& t : threads) t.join();
  for (size_t g : got) EXPECT_EQ(g, want);
}

}  // namespace
