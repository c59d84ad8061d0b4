// The C interface of librscan, linked as the shared library. The library must
// answer every source as the rscan filter answers the same request: the same
// reply text byte for byte, or the same diagnostic without "rscan: ". The
// filter (RSCAN_BINARY) is the reference for the golden files and for a table
// of edge cases; the accessors must hold what the reply text says; and scans
// on many threads at once must give what they give on one. The tests named
// for threads also run in a ThreadSanitizer build.
#include <gtest/gtest.h>
#include <pthread.h>
#include <rscan/rscan.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_process.h"
#include "golden_files.h"

namespace {

using namespace std::string_literals;

namespace fs = std::filesystem;

using golden::read_file;

// One source with its excluded ranges, flattened as the library takes them.
struct Input {
  std::string name;
  std::string source;
  std::vector<uint64_t> excluded;
};

// What a scan gave, as one comparable value.
struct Answer {
  bool ok = false;
  // The reply text when ok, the error message otherwise.
  std::string text;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << (a.ok ? "reply " : "error ") << a.text; }

// The answer for a source that is not UTF-8, as the library and the filter
// word it differently: the library names the source and the place of the
// first bad byte (its place is checked in ErrorKindsAndPlaces), the filter
// names the stream it read.
const std::string kNotUtf8 = "<not UTF-8>";

Answer scan(const Input& input) {
  rscan_result* result =
      rscan_scan(input.source.data(), input.source.size(), input.excluded.data(), input.excluded.size() / 2);
  if (result == nullptr) return {false, "<NULL result>"};
  Answer answer;
  answer.ok = rscan_result_ok(result) != 0;
  if (answer.ok) {
    size_t length = 0;
    const char* reply = rscan_result_reply_json(result, &length);
    answer.text.assign(reply, length);
  } else {
    answer.text = rscan_result_error(result);
    if (rscan_result_error_kind(result) == RSCAN_ERROR_NOT_UTF8 &&
        answer.text == "the source is not UTF-8 at line " + std::to_string(rscan_result_error_line(result)) +
                           ", column " + std::to_string(rscan_result_error_column(result))) {
      answer.text = kNotUtf8;
    }
  }
  rscan_result_free(result);
  return answer;
}

using golden::json_string;

// The filter's answer to the same request: its reply line, or its one
// diagnostic line without "rscan: ".
Answer filter_answer(const Input& input) {
  std::string excluded = "[";
  for (size_t i = 0; i < input.excluded.size(); i += 2) {
    if (i > 0) excluded += ",";
    excluded += "[" + std::to_string(input.excluded[i]) + "," + std::to_string(input.excluded[i + 1]) + "]";
  }
  excluded += "]";
  const e2e::Outcome got =
      e2e::run_rscan("{\"excluded\":" + excluded + ",\"source\":" + json_string(input.source) + "}\n");
  if (got.status == 0 && got.err.empty() && !got.out.empty() && got.out.back() == '\n') {
    return {true, got.out.substr(0, got.out.size() - 1)};
  }
  const std::string prefix = "rscan: ";
  if (got.status == 101 && got.out.empty() && got.err.starts_with(prefix) && got.err.back() == '\n') {
    const std::string diagnostic = got.err.substr(prefix.size(), got.err.size() - prefix.size() - 1);
    return {false, diagnostic == "reading standard input: stream did not contain valid UTF-8" ? kNotUtf8 : diagnostic};
  }
  return {false, "<filter ended with status " + std::to_string(got.status) + ": " + got.err + ">"};
}

std::vector<Input> golden_inputs(const char* kind) {
  std::vector<Input> inputs;
  for (const fs::path& rs : golden::sources(kind)) {
    Input input{rs.filename().string(), read_file(rs), {}};
    const fs::path excluded_file = fs::path(rs).replace_extension(".excluded");
    if (fs::exists(excluded_file)) {
      for (const auto& range : nlohmann::json::parse(read_file(excluded_file))) {
        input.excluded.push_back(range[0].get<uint64_t>());
        input.excluded.push_back(range[1].get<uint64_t>());
      }
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

TEST(Library, Version) {
  EXPECT_STREQ(rscan_version(), RSCAN_VERSION_STRING);
  EXPECT_EQ(std::to_string(RSCAN_VERSION_MAJOR) + "." + std::to_string(RSCAN_VERSION_MINOR) + "." +
                std::to_string(RSCAN_VERSION_PATCH),
            RSCAN_VERSION_STRING);
}

// Every golden file, accepted or not, against the filter; the accepted ones
// against their reply files too.
TEST(Library, GoldenFilesAsTheFilterAnswersThem) {
  for (const char* kind : {"ok", "fail"}) {
    const std::vector<Input> inputs = golden_inputs(kind);
    ASSERT_FALSE(inputs.empty());
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(kind) + "/" + input.name);
      const Answer got = scan(input);
      EXPECT_EQ(got, filter_answer(input));
      EXPECT_EQ(got.ok, std::string(kind) == "ok");
      if (got.ok) {
        const fs::path reply_file = golden::dir / kind / fs::path(input.name).replace_extension(".reply");
        EXPECT_EQ(got.text + "\n", read_file(reply_file));
      }
    }
  }
}

// Sources at the edges of what the filter takes, each as the filter answers.
TEST(Library, EdgeCasesAsTheFilterAnswersThem) {
  const std::vector<Input> cases = {
      {"empty source", "", {}},
      {"byte-order mark, interpreter line, CRLF", "\xEF\xBB\xBF#!/usr/bin/env run\r\nfn a() { b::c(); }\r\n", {}},
      {"NUL byte inside a string", "fn a() { let s = \"x\0y\"; }\n"s, {}},
      {"NUL byte between items", "fn a() {}\0fn b() {}\n"s, {}},
      {"bytes that are not UTF-8", "fn a() { \"\xFF\xFE\"; }\n", {}},
      {"a surrogate encoded in UTF-8", "// \xED\xA0\x80\nfn a() {}\n", {}},
      {"lexical error", "fn a() { 'ab'; }\n", {}},
      {"parse error on line 2", "fn a() {}\nfn b( {}\n", {}},
      {"error message with a quoted identifier", "struct S { x: u8 y: u8 }\n", {}},
      {"reversed and overlapping ranges", "fn a() {}\nfn b() {}\nfn c() {}\n", {3, 1, 2, 2, 2, 3}},
      {"the largest line numbers", "fn a() { x::y(); }\n", {UINT64_MAX, UINT64_MAX, 0, 0}},
      {"identifiers beyond ASCII and raw ones", "fn r#match() { é::ü(); }\nstruct 名前;\n", {}},
  };
  for (const Input& input : cases) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(scan(input), filter_answer(input));
  }
}

// The accessors give the lists of the reply text, element by element, each
// string with its length and a NUL after it.
TEST(Library, AccessorsHoldTheReply) {
  for (const Input& input : golden_inputs("ok")) {
    SCOPED_TRACE(input.name);
    rscan_result* result =
        rscan_scan(input.source.data(), input.source.size(), input.excluded.data(), input.excluded.size() / 2);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(rscan_result_ok(result));
    EXPECT_EQ(rscan_result_error(result), nullptr);
    size_t length = 0;
    const char* reply_text = rscan_result_reply_json(result, &length);
    const std::string reply_copy(reply_text, length);
    const nlohmann::json reply = nlohmann::json::parse(reply_copy);

    auto text = [](const char* data, size_t size) {
      EXPECT_NE(data, nullptr);
      if (data == nullptr) return std::string();
      EXPECT_EQ(data[size], '\0');
      return std::string(data, size);
    };
    ASSERT_EQ(rscan_result_definition_count(result), reply["definitions"].size());
    for (size_t i = 0; i < reply["definitions"].size(); ++i) {
      const char* name = rscan_result_definition(result, i, &length);
      EXPECT_EQ(text(name, length), reply["definitions"][i]);
    }
    ASSERT_EQ(rscan_result_import_count(result), reply["imports"].size());
    for (size_t i = 0; i < reply["imports"].size(); ++i) {
      const char* local = rscan_result_import_local_name(result, i, &length);
      EXPECT_EQ(text(local, length), reply["imports"][i][0]);
      const char* full = rscan_result_import_full_path(result, i, &length);
      EXPECT_EQ(text(full, length), reply["imports"][i][1]);
    }
    ASSERT_EQ(rscan_result_path_count(result), reply["paths"].size());
    for (size_t i = 0; i < reply["paths"].size(); ++i) {
      EXPECT_EQ(rscan_result_path_line(result, i), reply["paths"][i][0].get<uint64_t>());
      const char* path = rscan_result_path_text(result, i, &length);
      EXPECT_EQ(text(path, length), reply["paths"][i][1]);
    }
    auto reply_of = [](const rscan_result* r) {
      size_t size = 0;
      const char* data = rscan_result_reply_json(r, &size);
      return std::string(data, size);
    };
    // Reading the lists leaves the reply as it was.
    EXPECT_EQ(reply_of(result), reply_copy);
    rscan_result_free(result);

    // Asked for only after the lists were read, the reply is the same text.
    result = rscan_scan(input.source.data(), input.source.size(), input.excluded.data(), input.excluded.size() / 2);
    ASSERT_NE(result, nullptr);
    for (size_t i = 0; i < rscan_result_path_count(result); ++i) (void)rscan_result_path_text(result, i, &length);
    EXPECT_EQ(reply_of(result), reply_copy);
    rscan_result_free(result);
  }
}

// Past the end of a list, and on a result that was not accepted, every
// accessor gives nothing and says so through the length.
TEST(Library, NothingOutOfRangeOrAfterAnError) {
  const std::string ok_source = "use a::b;\nfn f() { c::d(); }\n";
  const std::string bad_source = "fn f() {\n";
  for (const std::string* source : {&ok_source, &bad_source}) {
    rscan_result* result = rscan_scan(source->data(), source->size(), nullptr, 0);
    ASSERT_NE(result, nullptr);
    const bool ok = source == &ok_source;
    EXPECT_EQ(rscan_result_ok(result), ok ? 1 : 0);
    const size_t defs = rscan_result_definition_count(result);
    const size_t imports = rscan_result_import_count(result);
    const size_t paths = rscan_result_path_count(result);
    EXPECT_EQ(defs, ok ? 1u : 0u);
    EXPECT_EQ(imports, ok ? 1u : 0u);
    EXPECT_EQ(paths, ok ? 1u : 0u);
    size_t length = 99;
    EXPECT_EQ(rscan_result_definition(result, defs, &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(rscan_result_import_local_name(result, imports, &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(rscan_result_import_full_path(result, imports, &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(rscan_result_path_text(result, paths, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(rscan_result_path_line(result, paths), 0u);
    if (!ok) {
      length = 99;
      EXPECT_EQ(rscan_result_reply_json(result, &length), nullptr);
      EXPECT_EQ(length, 0u);
      EXPECT_STREQ(rscan_result_error(result), "parsing the source: line 1, column 8: unclosed delimiter `{`");
    }
    // A NULL length is allowed everywhere.
    EXPECT_EQ(rscan_result_definition(result, defs, nullptr), nullptr);
    rscan_result_free(result);
  }
  // A NULL source of length 0 is the empty file; freeing NULL does nothing.
  rscan_result* empty = rscan_scan(nullptr, 0, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(rscan_result_reply_json(empty, nullptr), R"({"definitions":[],"imports":[],"paths":[]})");
  rscan_result_free(empty);
  rscan_result_free(nullptr);
}

// A diagnostic quotes at most 40 characters of the offending token, cut
// between two characters, however long the token: in the library and in the
// filter alike.
TEST(Library, ErrorsQuoteOnlyTheStartOfALongToken) {
  constexpr size_t megabytes = 4 << 20;
  const std::string a40(40, 'a');
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += "\u00e9";
  const struct {
    const char* name;
    std::string source;
    std::string error;
  } cases[] = {
      {"identifier", std::string(megabytes, 'a'),
       "parsing the source: line 1, column 1: expected an item, found identifier `" + a40 + "...`"},
      {"identifier of two-byte characters", "fn f() { x " + [&] {
         std::string s;
         while (s.size() < megabytes) s += "\u00e9";
         return s;
       }() + " }",
       "parsing the source: line 1, column 12: expected `;`, found identifier `" + e40 + "...`"},
      {"invalid escape", "const S: &str = \"\\u{110000" + std::string(megabytes, '_') + "}\";",
       "parsing the source: line 1, column 18: invalid unicode escape `\\u{110000" + std::string(31, '_') +
           "...`: not a Unicode scalar value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Input input{c.name, c.source, {}};
    const Answer library = scan(input);
    EXPECT_FALSE(library.ok);
    EXPECT_EQ(library.text, c.error);
    EXPECT_EQ(filter_answer(input), library);
  }
}

// Every function takes the NULL result rscan_scan gives when memory runs
// out, and answers as for a result holding nothing.
TEST(Library, NullResultIsEmpty) {
  const rscan_result* none = nullptr;
  size_t length = 99;
  EXPECT_EQ(rscan_result_ok(none), 0);
  EXPECT_EQ(rscan_result_error(none), nullptr);
  EXPECT_EQ(rscan_result_error_message(none, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rscan_result_error_kind(none), RSCAN_ERROR_NONE);
  EXPECT_EQ(rscan_result_error_line(none), 0u);
  EXPECT_EQ(rscan_result_error_column(none), 0u);
  length = 99;
  EXPECT_EQ(rscan_result_reply_json(none, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rscan_result_definition_count(none), 0u);
  EXPECT_EQ(rscan_result_import_count(none), 0u);
  EXPECT_EQ(rscan_result_path_count(none), 0u);
  length = 99;
  EXPECT_EQ(rscan_result_definition(none, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  length = 99;
  EXPECT_EQ(rscan_result_import_local_name(none, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  length = 99;
  EXPECT_EQ(rscan_result_import_full_path(none, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  length = 99;
  EXPECT_EQ(rscan_result_path_text(none, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(rscan_result_path_line(none, 0), 0u);
}

// Each kind of error, with the place the message gives (or the place of the
// first bad byte), and the message with its length as rscan_result_error
// gives it.
TEST(Library, ErrorKindsAndPlaces) {
  struct Case {
    const char* name;
    std::string source;
    int kind;
    uint64_t line;
    uint64_t column;
    std::string message_start;
  };
  // Blocks nested beyond what the parse stack takes.
  const std::string deep = "fn f() " + std::string(2000000, '{') + std::string(2000000, '}');
  const std::vector<Case> cases = {
      {"accepted", "fn a() {}\n", RSCAN_ERROR_NONE, 0, 0, ""},
      {"parse error", "fn a() {}\nfn b( {}\n", RSCAN_ERROR_NOT_RUST, 2, 5, "parsing the source: line 2, column 5: "},
      {"lexical error after a wide character", "fn é() { 'ab'; }\n", RSCAN_ERROR_NOT_RUST, 1, 10,
       "parsing the source: line 1, column 10: "},
      {"nesting too deep", deep, RSCAN_ERROR_TOO_DEEP, 1, 0, "parsing the source: line 1, column "},
      {"not UTF-8 on line 2", "fn a() {}\n// é\xFF\n", RSCAN_ERROR_NOT_UTF8, 2, 5,
       "the source is not UTF-8 at line 2, column 5"},
      {"a surrogate in UTF-8", "\xED\xA0\x80", RSCAN_ERROR_NOT_UTF8, 1, 1, "the source is not UTF-8 at line 1, column 1"},
      {"a truncated character at the end", "fn a() {}\xE2\x82", RSCAN_ERROR_NOT_UTF8, 1, 10,
       "the source is not UTF-8 at line 1, column 10"},
      {"an overlong form after CRLF lines", "a\r\nb\r\n\tc\xC0\xAF", RSCAN_ERROR_NOT_UTF8, 3, 3,
       "the source is not UTF-8 at line 3, column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rscan_result* result = rscan_scan_ranges(c.source.data(), c.source.size(), nullptr, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(rscan_result_error_kind(result), c.kind);
    EXPECT_EQ(rscan_result_ok(result), c.kind == RSCAN_ERROR_NONE ? 1 : 0);
    EXPECT_EQ(rscan_result_error_line(result), c.line);
    size_t length = 99;
    const char* message = rscan_result_error_message(result, &length);
    if (c.kind == RSCAN_ERROR_NONE) {
      EXPECT_EQ(message, nullptr);
      EXPECT_EQ(length, 0u);
    } else {
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(length, std::strlen(message));
      EXPECT_EQ(message, std::string_view(rscan_result_error(result)));
      if (c.kind == RSCAN_ERROR_NOT_UTF8) {
        EXPECT_EQ(std::string_view(message, length), c.message_start);
      } else {
        EXPECT_TRUE(std::string_view(message, length).starts_with(c.message_start)) << message;
      }
    }
    if (c.kind == RSCAN_ERROR_TOO_DEEP) {
      // The column is the one the message names.
      const std::string expected = "line 1, column " + std::to_string(rscan_result_error_column(result)) + ": nesting too deep";
      EXPECT_TRUE(std::string_view(message).ends_with(expected)) << message;
      EXPECT_GT(rscan_result_error_column(result), 7u);
    } else {
      EXPECT_EQ(rscan_result_error_column(result), c.column);
    }
    rscan_result_free(result);
  }
}

// A source of 4 GiB or more is refused as too large, with no place, before
// its bytes are read: the pages mapped here are never touched.
TEST(Library, ErrorKindTooLarge) {
  constexpr size_t kSize = size_t{1} << 32;
  void* pages = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) GTEST_SKIP() << "no room for 4 GiB of address space";
  rscan_result* result = rscan_scan_ranges(static_cast<const char*>(pages), kSize, nullptr, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(rscan_result_error_kind(result), RSCAN_ERROR_TOO_LARGE);
  EXPECT_EQ(rscan_result_error_line(result), 0u);
  EXPECT_EQ(rscan_result_error_column(result), 0u);
  EXPECT_STREQ(rscan_result_error(result), "parsing the source: source text too large (4 GiB or more)");
  rscan_result_free(result);
  munmap(pages, kSize);
}

// Ranges as structs give what the same ranges as pairs of integers give,
// and what the filter gives, reversed and empty ranges included.
TEST(Library, StructRangesAsThePairs) {
  const std::string source = "fn a() {}\nfn b() {\n  x::y();\n}\nstruct C;\nuse d::e;\n";
  const std::vector<std::vector<rscan_range>> tables = {
      {},
      {{2, 4}},
      {{4, 2}},
      {{5, 5}, {1, 1}},
      {{3, 3}, {6, 6}},
      {{0, 0}, {UINT64_MAX, 1}, {2, UINT64_MAX}},
  };
  for (const std::vector<rscan_range>& ranges : tables) {
    Input input{"ranges", source, {}};
    for (const rscan_range& r : ranges) {
      input.excluded.push_back(r.first);
      input.excluded.push_back(r.last);
    }
    SCOPED_TRACE(testing::PrintToString(input.excluded));
    rscan_result* result = rscan_scan_ranges(source.data(), source.size(), ranges.data(), ranges.size());
    ASSERT_NE(result, nullptr);
    size_t length = 0;
    const char* reply = rscan_result_reply_json(result, &length);
    ASSERT_NE(reply, nullptr);
    const Answer got{true, std::string(reply, length)};
    rscan_result_free(result);
    EXPECT_EQ(got, scan(input));
    EXPECT_EQ(got, filter_answer(input));
  }
}

// Arguments no call can take are refused before anything is read through
// them, with a message naming the argument; nothing computed from a count
// wraps. Each case through both calls (a count of pairs of integers and a
// count of ranges have the same size in bytes).
TEST(Library, InvalidArguments) {
  const std::string source = "fn a() {}\n";
  const uint64_t pairs[] = {1, 1, 2, 2};
  const struct {
    const char* name;
    const char* source;
    size_t length;
    const uint64_t* excluded;
    size_t excluded_count;
    std::string message;
  } cases[] = {
      {"NULL source with a length", nullptr, 5, nullptr, 0, "invalid argument: source is NULL but length is 5"},
      {"source running past the address space", source.data(), SIZE_MAX, nullptr, 0,
       "invalid argument: length is " + std::to_string(SIZE_MAX) + ", beyond the end of the address space"},
      {"NULL ranges with a count", source.data(), source.size(), nullptr, 3,
       "invalid argument: excluded is NULL but excluded_count is 3"},
      {"a count whose bytes overflow", source.data(), source.size(), pairs, size_t{1} << 60,
       "invalid argument: excluded_count is 1152921504606846976, more ranges than the address space holds"},
      {"the largest count", source.data(), source.size(), pairs, SIZE_MAX,
       "invalid argument: excluded_count is " + std::to_string(SIZE_MAX) +
           ", more ranges than the address space holds"},
      {"a count just past what fits", source.data(), source.size(), pairs,
       static_cast<size_t>(PTRDIFF_MAX) / 16 + 1,
       "invalid argument: excluded_count is " + std::to_string(static_cast<size_t>(PTRDIFF_MAX) / 16 + 1) +
           ", more ranges than the address space holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (rscan_result* result :
         {rscan_scan(c.source, c.length, c.excluded, c.excluded_count),
          rscan_scan_ranges(c.source, c.length, reinterpret_cast<const rscan_range*>(c.excluded), c.excluded_count)}) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(rscan_result_ok(result), 0);
      EXPECT_EQ(rscan_result_error_kind(result), RSCAN_ERROR_INVALID_ARGUMENT);
      EXPECT_EQ(rscan_result_error_line(result), 0u);
      EXPECT_EQ(rscan_result_error_column(result), 0u);
      size_t length = 0;
      const char* message = rscan_result_error_message(result, &length);
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(std::string_view(message, length), c.message);
      EXPECT_EQ(rscan_result_reply_json(result, nullptr), nullptr);
      EXPECT_EQ(rscan_result_definition_count(result), 0u);
      rscan_result_free(result);
    }
  }
  // NULL is still the empty source, and the empty list of ranges, with a
  // count of 0; the ranges are read when the count is right.
  rscan_result* empty = rscan_scan(nullptr, 0, nullptr, 0);
  EXPECT_EQ(rscan_result_error_kind(empty), RSCAN_ERROR_NONE);
  rscan_result_free(empty);
  rscan_result* ranged = rscan_scan(source.data(), source.size(), pairs, 2);
  EXPECT_STREQ(rscan_result_reply_json(ranged, nullptr), R"({"definitions":[],"imports":[],"paths":[]})");
  rscan_result_free(ranged);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space this process has mapped, from /proc/self/status.
size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// What one scan under an address-space limit gave, told by the child that
// ran it.
struct LimitedScan {
  size_t headroom = 0;
  int kind = -1;
  std::string message;
  // The next scan on the same thread, of a small source, under the limit.
  bool next_ok = false;
  // The same scan again once the limit is lifted: the thread's memory is
  // whole again and the answer is the one given without a limit.
  bool again_same = false;
  // Nothing was written to the standard streams.
  bool silent = false;
  // The child ended some other way (a signal, an exit of its own).
  std::string died;
};

// Runs `input` in a child process allowed `headroom` bytes of address space
// beyond what it has mapped after a first small scan.
LimitedScan scan_with_headroom(const Input& input, const Answer& unlimited, size_t headroom) {
  LimitedScan got;
  got.headroom = headroom;
  int report[2];
  if (pipe(report) != 0) {
    got.died = "no pipe";
    return got;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // The scans run on a thread of their own, started before the limit is
    // set, so that they begin with none of the memory this process's
    // earlier scans left to the main thread.
    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    std::string line;
    // What the scans write to the standard streams lands here.
    const int streams = memfd_create("streams", 0);
    if (streams < 0 || dup2(streams, 1) < 0 || dup2(streams, 2) < 0) _exit(5);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t unlimited_as = limit.rlim_cur;
    std::thread scans([&] {
      // This thread's own memory for the report (and the C library's for
      // the thread) is had before the limit.
      line.reserve(4096);
      const std::string small = "fn a() { b::c(); }\n";
      ready = true;
      while (!go.load()) std::this_thread::yield();
      rscan_result* result = rscan_scan(input.source.data(), input.source.size(), input.excluded.data(),
                                        input.excluded.size() / 2);
      line = result == nullptr ? "-1" : std::to_string(rscan_result_error_kind(result));
      line += '\t';
      if (result != nullptr && rscan_result_error(result) != nullptr) line += rscan_result_error(result);
      rscan_result_free(result);
      rscan_result* next = rscan_scan(small.data(), small.size(), nullptr, 0);
      const bool next_ok = rscan_result_ok(next) && rscan_result_path_count(next) == 1;
      rscan_result_free(next);
      rlimit lifted = limit;
      lifted.rlim_cur = unlimited_as;
      setrlimit(RLIMIT_AS, &lifted);
      line += next_ok ? "\t1" : "\t0";
      line += scan(input) == unlimited ? "\t1" : "\t0";
      struct stat written {};
      line += fstat(streams, &written) == 0 && written.st_size == 0 ? "\t1" : "\t0";
    });
    while (!ready.load()) std::this_thread::yield();
    limit.rlim_cur = mapped_bytes() + headroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    go = true;
    scans.join();
    if (write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    got.died = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit status " + std::to_string(WEXITSTATUS(status));
    return got;
  }
  std::istringstream fields(text);
  std::string kind, next, again, silent;
  std::getline(fields, kind, '\t');
  std::getline(fields, got.message, '\t');
  std::getline(fields, next, '\t');
  std::getline(fields, again, '\t');
  std::getline(fields, silent, '\t');
  got.silent = silent == "1";
  got.kind = std::stoi(kind);
  got.next_ok = next == "1";
  got.again_same = again == "1";
  return got;
}

// Running out of memory anywhere in a scan is an answer: under limits on
// the address space from little to enough, each scan either gives its
// answer (or, for a source refused without a limit too, its error) or
// RSCAN_ERROR_OUT_OF_MEMORY with a message (never NULL here: the result
// itself is small), writes nothing to any stream, and leaves the thread
// able to scan again at once, and in full once the limit is lifted. The
// sources are shaped for the buffers that grow with them, each failing at
// some of these limits: the line table (4 bytes a byte of text) and the
// token store (8), whose sizes the messages must name; the tree's region
// and the parse stack, reserved for a large function; the lists' text; the
// parse stack of a deep source; the result's block, after a scan of small
// functions; the copies of a million ranges (std::bad_alloc).
TEST(Library, OutOfMemoryIsAnAnswer) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here leaves";
  constexpr size_t kSize = 4'000'000;
  constexpr size_t MiB = size_t{1} << 20;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto whole_pages = [page](size_t bytes) { return (bytes + page - 1) / page * page; };
  auto repeat = [](std::string s, const std::string& unit, size_t size, const std::string& end) {
    while (s.size() < size) s += unit;
    return s + end;
  };
  std::vector<uint64_t> many_ranges;
  for (uint64_t i = 0; i < 2'000'000; ++i) many_ranges.insert(many_ranges.end(), {2 * i + 1, 2 * i + 1});
  const struct {
    Input input;
    std::vector<size_t> headrooms;
    // Messages some limit must give.
    std::vector<std::string> expected;
  } cases[] = {
      {{"spaces", std::string(kSize, ' '), {}},
       {4 * MiB, 10 * MiB, 20 * MiB, 40 * MiB},
       {"out of memory: failed to allocate " + std::to_string(whole_pages((kSize + 2) * 4)) + " bytes",
        "out of memory: failed to allocate " + std::to_string(whole_pages((kSize + 2) * 8)) + " bytes"}},
      {{"statements", repeat("fn f() {", " a;", kSize, "}"), {}},
       {30 * MiB, 46 * MiB, 48 * MiB, 50 * MiB, 55 * MiB, 60 * MiB, 65 * MiB, 300 * MiB},
       {}},
      {{"nested blocks", "fn f() " + std::string(kSize / 2, '{') + std::string(kSize / 2, '}'), {}},
       {20 * MiB, 50 * MiB, 52 * MiB, 54 * MiB, 56 * MiB, 58 * MiB, 60 * MiB, 64 * MiB, 80 * MiB},
       {}},
      {{"functions with paths", repeat("", "fn f() { a::b(c::d, e); }\n", kSize, ""), {}},
       {40 * MiB, 48 * MiB, 50 * MiB, 52 * MiB, 54 * MiB, 56 * MiB, 58 * MiB, 400 * MiB},
       {}},
      // Small functions, whose scan takes little beyond the list of paths,
      // which the result's block then outgrows: the block's failure says
      // no size.
      {{"small functions", repeat("", "fn f() { a; a; a; a; a; a; a; a; a; a; a; a; a; a; a; }\n", 350'000, ""), {}},
       {6 * MiB, 9 * MiB + MiB / 2, 10 * MiB, 10 * MiB + MiB / 2, 20 * MiB},
       {"out of memory"}},
      {{"many ranges", repeat("", "fn f() {}\n", 100'000, ""), many_ranges},
       {4 * MiB, 20 * MiB, 40 * MiB, 80 * MiB, 160 * MiB, 400 * MiB},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.name);
    const Answer unlimited = scan(c.input);
    std::set<std::string> messages;
    size_t out_of_memory = 0;
    for (size_t headroom : c.headrooms) {
      SCOPED_TRACE("headroom " + std::to_string(headroom));
      const LimitedScan got = scan_with_headroom(c.input, unlimited, headroom);
      ASSERT_EQ(got.died, "");
      EXPECT_TRUE(got.kind == RSCAN_ERROR_OUT_OF_MEMORY || got.kind == rscan_result_error_kind(nullptr) ||
                  (got.kind != RSCAN_ERROR_NONE && !unlimited.ok))
          << got.kind << ": " << got.message;
      if (got.kind == RSCAN_ERROR_OUT_OF_MEMORY) {
        ++out_of_memory;
        EXPECT_TRUE(got.message.starts_with("out of memory")) << got.message;
        messages.insert(got.message);
      }
      EXPECT_TRUE(got.next_ok);
      EXPECT_TRUE(got.again_same);
      EXPECT_TRUE(got.silent);
    }
    EXPECT_GT(out_of_memory, 0u);
    for (const std::string& message : c.expected) EXPECT_TRUE(messages.contains(message)) << message;
  }
}

// A source large enough that scans on different threads overlap in time.
std::string generated_source(int functions) {
  std::string s = "use std::{collections::HashMap, fmt::{self, Display as D}};\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    s += "#[inline]\npub fn f" + n + "<T: D>(x: Vec<T>) -> Option<m" + n + "::R> {\n";
    s += "    let y = a::b" + n + "::<u8>(x); match y { Some(v) => c::d(v), None => E::F }\n}\n";
    s += "struct S" + n + " { field: HashMap<K" + n + ", V> }\n";
  }
  return s;
}

// Results of a megabyte and more are mapped, and a thread keeps the last
// one freed for its next: reused as it is, grown, kept while a result
// lives, and given back for a small result. Each reply must be the
// filter's, whatever memory it was written in, read as the reply or as
// lists first.
TEST(Library, LargeResultsOneAfterAnother) {
  const Input small{"small", generated_source(20), {}};
  const Input large{"large", generated_source(5000), {}};
  const Input larger{"larger", generated_source(12000), {10, 20}};
  const Answer small_reply = filter_answer(small);
  const Answer large_reply = filter_answer(large);
  const Answer larger_reply = filter_answer(larger);
  ASSERT_TRUE(large_reply.ok);
  ASSERT_GT(large_reply.text.size(), size_t{1} << 20);
  for (const auto& [input, want] : std::vector<std::pair<const Input*, const Answer*>>{
           {&large, &large_reply}, {&large, &large_reply}, {&larger, &larger_reply}, {&large, &large_reply},
           {&small, &small_reply}, {&larger, &larger_reply}}) {
    SCOPED_TRACE(input->name);
    EXPECT_EQ(scan(*input), *want);
  }
  // Two large results alive at once, the first read through its lists.
  rscan_result* first = rscan_scan(large.source.data(), large.source.size(), nullptr, 0);
  rscan_result* second = rscan_scan(larger.source.data(), larger.source.size(), larger.excluded.data(), 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  size_t length = 0;
  const char* name = rscan_result_definition(first, 0, &length);
  EXPECT_EQ(std::string(name, length), "f0");
  rscan_result_free(second);
  const char* reply = rscan_result_reply_json(first, &length);
  EXPECT_EQ(std::string(reply, length), large_reply.text);
  rscan_result_free(first);
}


// One result read from several threads at once, the first reads of its
// lists racing: every thread sees every list whole.
TEST(Library, OneResultReadFromThreads) {
  const std::string source = generated_source(300);
  std::vector<std::string> expected;
  auto read_all = [](const rscan_result* result) {
    std::string all;
    // The length is set by the call, so the call must come before the
    // append that reads it (a function's arguments have no set order).
    auto append = [&all](const char* text, size_t length, char end) { all.append(text, length).push_back(end); };
    size_t length = 0;
    for (size_t i = 0; i < rscan_result_definition_count(result); ++i) {
      const char* name = rscan_result_definition(result, i, &length);
      append(name, length, ' ');
    }
    for (size_t i = 0; i < rscan_result_import_count(result); ++i) {
      const char* local = rscan_result_import_local_name(result, i, &length);
      append(local, length, '=');
      const char* full = rscan_result_import_full_path(result, i, &length);
      append(full, length, ' ');
    }
    for (size_t i = rscan_result_path_count(result); i-- > 0;) {
      all.append(std::to_string(rscan_result_path_line(result, i))).push_back(':');
      const char* text = rscan_result_path_text(result, i, &length);
      append(text, length, ' ');
    }
    return all;
  };
  rscan_result* reference = rscan_scan(source.data(), source.size(), nullptr, 0);
  ASSERT_NE(reference, nullptr);
  const std::string want = read_all(reference);
  rscan_result_free(reference);
  for (int round = 0; round < 20; ++round) {
    rscan_result* result = rscan_scan(source.data(), source.size(), nullptr, 0);
    ASSERT_NE(result, nullptr);
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = read_all(result); });
    for (std::thread& thread : threads) thread.join();
    rscan_result_free(result);
    for (const std::string& g : got) ASSERT_EQ(g, want);
  }
}

// Each thread scans every input many times in its own order; every answer
// must equal the one a single thread got. Inputs that fail are mixed in so
// that errors, too, are made on many threads at once.
TEST(Library, ThreadsScanIndependently) {
  std::vector<Input> inputs = golden_inputs("ok");
  for (Input& input : golden_inputs("fail")) inputs.push_back(std::move(input));
  inputs.push_back({"generated", generated_source(400), {}});
  inputs.push_back({"generated, excluded", generated_source(400), {10, 200, 700, 900}});
  inputs.push_back({"generated, broken", generated_source(300) + "fn broken( {}\n", {}});
  // Nesting far deeper than a thread's stack would take: the parse has a
  // stack of its own on every thread.
  inputs.push_back(
      {"nested 50,000 deep", "fn f() { " + std::string(50000, '(') + "x" + std::string(50000, ')') + "; }", {}});
  std::vector<Answer> expected;
  for (const Input& input : inputs) expected.push_back(scan(input));

  constexpr int kThreads = 6;
  constexpr int kRounds = 8;
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < inputs.size(); ++k) {
          // Odd threads go backwards; each round starts somewhere else.
          const size_t step = t % 2 == 0 ? k : inputs.size() - 1 - k;
          const size_t i = (step + static_cast<size_t>(3 * t + round)) % inputs.size();
          if (!(scan(inputs[i]) == expected[i])) mismatches[t].push_back(inputs[i].name);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << " differs on " << mismatches[t].front();
  }
}

// Sources nested 100,000 levels deep, the deepest kinds per byte of source
// and per byte of stack, are answered in full on the main thread, and on
// worker threads at once: two with the default stack and one with a stack
// of 128 KiB, as some systems give their threads.
TEST(Library, DeepSourcesOnEveryThread) {
  constexpr int deep = 100'000;
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::vector<std::pair<Input, Answer>> cases = {
      {{"blocks", "fn f() " + repeat("{", deep) + repeat("}", deep) + "\n", {}},
       {true, R"({"definitions":["f"],"imports":[],"paths":[]})"}},
      {{"generic types", "type T = " + repeat("B<", deep) + "a" + repeat(">", deep) + ";\n", {}},
       {true, R"({"definitions":["T"],"imports":[],"paths":[)" + repeat(R"([1,"B"],)", deep) + R"([1,"a"]]})"}},
  };
  // The names of the cases a thread got wrong; compared whole, since a
  // mismatch would print megabytes.
  struct Worker {
    const std::vector<std::pair<Input, Answer>>* cases;
    std::vector<std::string> wrong;
    void run() {
      for (const auto& [input, expected] : *cases) {
        if (!(scan(input) == expected)) wrong.push_back(input.name);
      }
    }
  };
  Worker main_thread{&cases, {}};
  main_thread.run();
  EXPECT_EQ(main_thread.wrong, std::vector<std::string>{}) << "on the main thread";

  Worker workers[3] = {{&cases, {}}, {&cases, {}}, {&cases, {}}};
  pthread_attr_t small_stack;
  ASSERT_EQ(pthread_attr_init(&small_stack), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&small_stack, size_t{128} << 10), 0);
  pthread_t small;
  const int created = pthread_create(
      &small, &small_stack,
      [](void* worker) -> void* {
        static_cast<Worker*>(worker)->run();
        return nullptr;
      },
      &workers[2]);
  pthread_attr_destroy(&small_stack);
  ASSERT_EQ(created, 0);
  std::thread first([&] { workers[0].run(); });
  std::thread second([&] { workers[1].run(); });
  first.join();
  second.join();
  ASSERT_EQ(pthread_join(small, nullptr), 0);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(workers[t].wrong, std::vector<std::string>{}) << "on worker " << t;
}

}  // namespace
