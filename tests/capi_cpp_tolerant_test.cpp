// Tolerant scans through the public interface: the C functions and the C++
// wrapper (built as C++17, the wrapper's promise).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rscan/rscan.h"
#include "rscan/rscan.hpp"

namespace {

TEST(CapiTolerant, AcceptedSourceIsTheExactResult) {
  const std::string_view source = "use a::b;\nfn f() { g(); }\n";
  const rscan_range excluded[] = {{2, 2}};
  rscan_result* exact = rscan_scan_ranges(source.data(), source.size(), excluded, 1);
  rscan_tolerant_result* tolerant = rscan_scan_tolerant(source.data(), source.size(), excluded, 1);
  ASSERT_NE(tolerant, nullptr);
  EXPECT_EQ(rscan_tolerant_result_ok(tolerant), 1);
  EXPECT_EQ(rscan_tolerant_result_error_kind(tolerant), RSCAN_ERROR_NONE);
  EXPECT_EQ(rscan_tolerant_result_problem_count(tolerant), 0u);
  EXPECT_EQ(rscan_tolerant_result_problem(tolerant, 0), nullptr);
  size_t a = 0;
  size_t b = 0;
  const char* exact_json = rscan_result_reply_json(exact, &a);
  const char* tolerant_json = rscan_tolerant_result_reply_json(tolerant, &b);
  EXPECT_EQ(std::string_view(exact_json, a), std::string_view(tolerant_json, b));
  EXPECT_EQ(rscan_tolerant_result_import_count(tolerant), 1u);
  // The length may be NULL; the comparison then relies on the NUL that ends the text.
  EXPECT_STREQ(rscan_tolerant_result_import_full_path(tolerant, 0, nullptr), "a::b");
  EXPECT_EQ(rscan_tolerant_result_path_count(tolerant), 0u);
  rscan_result_free(exact);
  rscan_tolerant_result_free(tolerant);
}

TEST(CapiTolerant, DamagedSourceGivesProblemsAndLists) {
  const std::string_view source = "fn a() { p(); }\nfn b(=) {}\nfn c() { q(); }\n";
  rscan_tolerant_result* r = rscan_scan_tolerant(source.data(), source.size(), nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rscan_tolerant_result_ok(r), 1);
  // A damaged source is still ok, so it has no error message, and a caller learns of the damage
  // only from the problem list.
  EXPECT_EQ(rscan_tolerant_result_error_message(r, nullptr), nullptr);
  ASSERT_EQ(rscan_tolerant_result_problem_count(r), 1u);
  const rscan_problem* p = rscan_tolerant_result_problem(r, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->line, 2u);
  // Columns count from 1: in `fn b(=) {}` the `=` is the sixth character.
  EXPECT_EQ(p->column, 6u);
  EXPECT_EQ(std::string_view(p->message, p->message_length), "expected a pattern, found `=`");
  EXPECT_EQ(p->message[p->message_length], '\0');
  EXPECT_EQ(p->first_line, 2u);
  EXPECT_EQ(p->last_line, 2u);
  ASSERT_EQ(rscan_tolerant_result_definition_count(r), 2u);
  size_t length = 0;
  const char* name = rscan_tolerant_result_definition(r, 1, &length);
  EXPECT_EQ(std::string_view(name, length), "c");
  // Index 2 equals the count and is past the end: the call gives NULL and sets the length, 1 after
  // reading `c`, back to 0.
  EXPECT_EQ(rscan_tolerant_result_definition(r, 2, &length), nullptr);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(rscan_tolerant_result_path_count(r), 2u);
  EXPECT_EQ(rscan_tolerant_result_path_line(r, 1), 3u);
  EXPECT_STREQ(rscan_tolerant_result_path_text(r, 1, nullptr), "q");
  // Lines count from 1, so 0 cannot be mistaken for the line of a path.
  EXPECT_EQ(rscan_tolerant_result_path_line(r, 2), 0u);
  const char* json = rscan_tolerant_result_reply_json(r, &length);
  EXPECT_EQ(std::string_view(json, length), R"({"definitions":["a","c"],"imports":[],"paths":[[1,"p"],[3,"q"]]})");
  rscan_tolerant_result_free(r);
}

TEST(CapiTolerant, LimitsAreErrors) {
  struct Case {
    const char* name;
    std::string source;
    size_t length;
    int kind;
  };
  const std::string deep = "fn a( {}\nfn f() " + std::string(2000000, '{') + std::string(2000000, '}');
  // Nine characters, passed below with a length of 2^32. Reading by that length would run past the
  // array, so the call depends on the size being refused first.
  const char small[] = "fn f() {}";
  const Case cases[] = {
      {"not UTF-8", "fn a( {}\n// \xFF\n", 0, RSCAN_ERROR_NOT_UTF8},
      {"nesting too deep after the damage", deep, 0, RSCAN_ERROR_TOO_DEEP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rscan_tolerant_result* r = rscan_scan_tolerant(c.source.data(), c.source.size(), nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rscan_tolerant_result_ok(r), 0);
    EXPECT_EQ(rscan_tolerant_result_error_kind(r), c.kind);
    size_t length = 0;
    const char* message = rscan_tolerant_result_error_message(r, &length);
    ASSERT_NE(message, nullptr);
    // Five characters are enough to tell the two messages apart: one starts with "the source", the
    // other with "parsing".
    EXPECT_EQ(std::string_view(message, length).substr(0, 5), c.kind == RSCAN_ERROR_NOT_UTF8 ? "the s" : "parsi");
    EXPECT_EQ(rscan_tolerant_result_problem_count(r), 0u);
    EXPECT_EQ(rscan_tolerant_result_definition_count(r), 0u);
    EXPECT_EQ(rscan_tolerant_result_reply_json(r, &length), nullptr);
    rscan_tolerant_result_free(r);
  }
  // A source of 4 GiB or more is refused before any byte of it is read.
  rscan_tolerant_result* r = rscan_scan_tolerant(small, size_t{1} << 32, nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rscan_tolerant_result_error_kind(r), RSCAN_ERROR_TOO_LARGE);
  rscan_tolerant_result_free(r);
}

TEST(CapiTolerant, NullIsAllowedEverywhere) {
  EXPECT_EQ(rscan_tolerant_result_ok(nullptr), 0);
  // NULL is not ok and yet has no error kind, so a caller must test ok, not the kind, before using
  // the lists.
  EXPECT_EQ(rscan_tolerant_result_error_kind(nullptr), RSCAN_ERROR_NONE);
  size_t length = 7;
  EXPECT_EQ(rscan_tolerant_result_error_message(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rscan_tolerant_result_problem_count(nullptr), 0u);
  EXPECT_EQ(rscan_tolerant_result_problem(nullptr, 0), nullptr);
  EXPECT_EQ(rscan_tolerant_result_definition_count(nullptr), 0u);
  EXPECT_EQ(rscan_tolerant_result_path_line(nullptr, 0), 0u);
  rscan_tolerant_result_free(nullptr);
  // A NULL source with length 0 is the empty file.
  rscan_tolerant_result* r = rscan_scan_tolerant(nullptr, 0, nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rscan_tolerant_result_ok(r), 1);
  rscan_tolerant_result_free(r);
  // The arguments the exact scan refuses are refused alike.
  for (const auto& [length, count] : {std::pair<size_t, size_t>{5, 0}, {0, 3}}) {
    // Both pointers are NULL, so the numbers alone decide: 5 is a length without a source, 3 a
    // count without ranges. Each result is freed before the next scan overwrites `r`.
    r = rscan_scan_tolerant(nullptr, length, nullptr, count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rscan_tolerant_result_ok(r), 0);
    EXPECT_EQ(rscan_tolerant_result_error_kind(r), RSCAN_ERROR_INVALID_ARGUMENT);
    rscan_tolerant_result_free(r);
  }
}

TEST(CppTolerant, Wrapper) {
  const rscan::TolerantResult r = rscan::scan_tolerant("use a::b;\nstruct S { x: }\nfn c() { d(); }\n", {{3, 3}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r.problems().size(), 1u);
  const rscan::Problem p = r.problems()[0];
  EXPECT_EQ(p.first_line, 2u);
  EXPECT_EQ(p.last_line, 2u);
  EXPECT_FALSE(p.message.empty());
  std::vector<std::string_view> definitions(r.definitions().begin(), r.definitions().end());
  EXPECT_EQ(definitions, std::vector<std::string_view>{});
  ASSERT_EQ(r.imports().size(), 1u);
  EXPECT_EQ(r.imports()[0].full_path, "a::b");
  EXPECT_TRUE(r.paths().empty());

  rscan::TolerantResult moved;
  // Assigning replaces the empty result, and the temporary ends with the statement, so the checks
  // below show that `moved` holds the scan itself.
  moved = rscan::scan_tolerant("fn f() {}\n");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved.problems().empty());
  EXPECT_EQ(moved.reply_json(), R"({"definitions":["f"],"imports":[],"paths":[]})");
  EXPECT_EQ(moved.error_kind(), rscan::ErrorKind::none);
}

}  // namespace
