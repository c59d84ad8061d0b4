// The C++ wrapper rscan/rscan.hpp, compiled as C++17: a Result owns its
// handle and moves it, its views stay valid as long as it lives (moves
// included), the three lists iterate and index as the C accessors do, ranges
// come from any contiguous container of rscan::Range, a source that is not
// accepted is a value, and memory running out throws std::bad_alloc.
#include <gtest/gtest.h>
#include <rscan/rscan.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible_v<rscan::Result> && !std::is_copy_assignable_v<rscan::Result>);
static_assert(std::is_nothrow_move_constructible_v<rscan::Result> && std::is_nothrow_move_assignable_v<rscan::Result>);
static_assert(std::is_same_v<std::iterator_traits<rscan::Paths::iterator>::iterator_category,
                             std::random_access_iterator_tag>);

const std::string kSource =
    "use std::{fmt, io::Read as R};\n"
    "fn main() {\n"
    "    fmt::foo();\n"
    "}\n"
    "struct Hidden {\n"
    "    inner: Vec<u8>,\n"
    "}\n";

TEST(Cpp, ListsAsTheCAccessorsGiveThem) {
  const rscan::Result result = rscan::scan(kSource);
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(static_cast<bool>(result));
  EXPECT_EQ(result.error_kind(), rscan::ErrorKind::none);
  EXPECT_TRUE(result.error_message().empty());
  EXPECT_EQ(result.reply_json(),
            R"({"definitions":["main","Hidden"],"imports":[["fmt","std::fmt"],["R","std::io::Read"]],)"
            R"("paths":[[3,"fmt::foo"],[6,"Vec"],[6,"u8"]]})");

  std::vector<std::string_view> definitions(result.definitions().begin(), result.definitions().end());
  EXPECT_EQ(definitions, (std::vector<std::string_view>{"main", "Hidden"}));

  const rscan::Imports imports = result.imports();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[1].local_name, "R");
  EXPECT_EQ(imports[1].full_path, "std::io::Read");
  EXPECT_EQ(imports.end() - imports.begin(), 2);

  std::vector<std::string> paths;
  for (const rscan::Path& path : result.paths()) paths.push_back(std::to_string(path.line) + " " + std::string(path.text));
  EXPECT_EQ(paths, (std::vector<std::string>{"3 fmt::foo", "6 Vec", "6 u8"}));
  const rscan::Paths list = result.paths();
  EXPECT_EQ(list.begin()[2].text, "u8");
  EXPECT_EQ((list.end() - 1)->text, "u8");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const rscan::Path& p) { return p.line == 6; }), 2);
  // Each string ends with a NUL, as in the C interface.
  EXPECT_EQ(list[0].text.data()[list[0].text.size()], '\0');
}

TEST(Cpp, ViewsOutliveMovesButNotTheResult) {
  rscan::Result first = rscan::scan(kSource);
  const std::string_view name = first.definitions()[0];
  const std::string_view reply = first.reply_json();
  const rscan_result* handle = first.get();

  rscan::Result second = std::move(first);
  EXPECT_EQ(second.get(), handle);
  EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_FALSE(first.ok());
  EXPECT_TRUE(first.definitions().empty());
  EXPECT_TRUE(first.reply_json().empty());
  // The views taken before the move still read the same memory.
  EXPECT_EQ(name, "main");
  EXPECT_EQ(name.data(), second.definitions()[0].data());
  EXPECT_EQ(reply.data(), second.reply_json().data());

  // Assigning frees what the target held and takes the other's handle.
  rscan::Result third = rscan::scan("fn other() {}");
  third = std::move(second);
  EXPECT_EQ(third.get(), handle);
  EXPECT_EQ(third.definitions()[1], "Hidden");
  third = rscan::Result();
  EXPECT_FALSE(third.ok());

  // release() hands the handle over to C.
  rscan::Result fourth = rscan::scan(kSource);
  rscan_result* raw = fourth.release();
  EXPECT_EQ(fourth.get(), nullptr);
  EXPECT_EQ(rscan_result_definition_count(raw), 2u);
  rscan_result_free(raw);
}

TEST(Cpp, RangesFromContiguousContainers) {
  const std::string expected = R"({"definitions":["main"],"imports":[["fmt","std::fmt"],["R","std::io::Read"]],)"
                               R"("paths":[[3,"fmt::foo"]]})";
  const std::vector<rscan::Range> vector = {{5, 7}};
  const std::array<rscan::Range, 2> array = {{{4, 8}, {7, 7}}};
  const rscan::Range builtin[] = {{9, 1}, {5, 7}};
  EXPECT_EQ(rscan::scan(kSource, vector).reply_json(), expected);
  EXPECT_EQ(rscan::scan(kSource, array).reply_json(), expected);
  EXPECT_EQ(rscan::scan(kSource, builtin).reply_json(), expected);
  EXPECT_EQ(rscan::scan(kSource, {{5, 7}}).reply_json(), expected);
  EXPECT_EQ(rscan::scan(kSource, vector.data(), vector.size()).reply_json(), expected);
  // A range whose first line is greater than its last leaves nothing out.
  EXPECT_EQ(rscan::scan(kSource, {{7, 5}}).reply_json(), rscan::scan(kSource).reply_json());
}

TEST(Cpp, ErrorsAreValues) {
  const rscan::Result result = rscan::scan("fn a() {}\nfn b( {}\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error_kind(), rscan::ErrorKind::not_rust);
  EXPECT_EQ(result.error_line(), 2u);
  EXPECT_EQ(result.error_column(), 5u);
  EXPECT_EQ(result.error_message().substr(0, 38), "parsing the source: line 2, column 5: ");
  EXPECT_TRUE(result.reply_json().empty());
  EXPECT_EQ(result.paths().size(), 0u);
  EXPECT_EQ(result.paths().begin(), result.paths().end());

  const rscan::Result bad_bytes = rscan::scan(std::string_view("fn a() {}\xFF", 10));
  EXPECT_EQ(bad_bytes.error_kind(), rscan::ErrorKind::not_utf8);
  EXPECT_EQ(bad_bytes.error_column(), 10u);
  EXPECT_EQ(bad_bytes.error_message(), "the source is not UTF-8 at line 1, column 10");

  // Ranges that are not there are refused as a value, naming the argument.
  const rscan::Result no_ranges = rscan::scan(kSource, nullptr, 3);
  EXPECT_FALSE(no_ranges);
  EXPECT_EQ(no_ranges.error_kind(), rscan::ErrorKind::invalid_argument);
  EXPECT_EQ(no_ranges.error_message(), "invalid argument: excluded is NULL but excluded_count is 3");

  const rscan::Result nothing;
  EXPECT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error_kind(), rscan::ErrorKind::none);
  EXPECT_TRUE(nothing.definitions().empty());
  EXPECT_EQ(rscan::version(), RSCAN_VERSION_STRING);
}

// Memory running out is std::bad_alloc, as the standard library has it,
// and the thread scans again once memory can be had: a scan of 4 MB of
// spaces in a child allowed 4 MiB more address space than it has.
TEST(Cpp, OutOfMemoryThrows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit here leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit here leaves";
#endif
#endif
  const std::string spaces(4'000'000, ' ');
  const pid_t pid = fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    size_t mapped = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) mapped = std::stoul(line.substr(7)) * 1024;
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = mapped + (size_t{4} << 20);
    if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    int status_code = 10;
    try {
      (void)rscan::scan(spaces);
    } catch (const std::bad_alloc&) {
      status_code = 0;
    }
    limit.rlim_cur = before;
    setrlimit(RLIMIT_AS, &limit);
    if (status_code == 0 && !rscan::scan(spaces).ok()) status_code = 11;
    _exit(status_code);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no std::bad_alloc; 11: the next scan failed";
}

}  // namespace
