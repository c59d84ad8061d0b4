// `rscan-tree --tolerant` at its process boundary: partial records with
// their problems in JSON and text, and the exit status (a problem is not an
// error; a file beyond the scan's limits still is).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binary mode matters for the Latin-1 test file, whose bytes must reach the disk unchanged.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Standard error is discarded in these tests, so they judge a run by its standard output and exit
// code alone; -1 means that the shell did not exit normally.
struct Outcome {
  std::string out;
  int status = -1;
};

// Runs rscan-tree in `directory` with `arguments` (shell words).
Outcome tree_in(const fs::path& directory, const std::string& arguments) {
  const char* binary = std::getenv("RSCAN_TREE_BINARY");
  if (binary == nullptr) ADD_FAILURE() << "RSCAN_TREE_BINARY is not set";
  const fs::path out = directory / ".out";
  // The quotes keep a directory or binary path with spaces as one shell word, while `arguments`
  // stays unquoted so that it splits into several.
  const std::string line = "cd '" + directory.string() + "' && '" + (binary != nullptr ? binary : "/nonexistent") +
                           "' --jobs 2 " + arguments + " > .out 2> /dev/null";
  const int status = std::system(line.c_str());
  // The output must be read before the file is removed below.
  Outcome run{read_file(out), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  fs::remove(out);
  return run;
}

class TreeTolerant : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rscan-tree-tolerant-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The damaged function sits between two sound ones, so the tests see both what is kept before
    // the problem and what is picked up after it.
    write_file(dir_ / "a_broken.rs", "fn a() { p(); }\nfn b(=) {}\nfn c() { q(); }\n");
    write_file(dir_ / "b_valid.rs", "use x::y;\nfn d() {}\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TreeTolerant, JsonRecordsWithProblems) {
  const Outcome run = tree_in(dir_, "--tolerant --format json .");
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::vector<Json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("file"), "./a_broken.rs");
  EXPECT_EQ(records[0].at("definitions"), Json::parse(R"(["a","c"])"));
  EXPECT_EQ(records[0].at("paths"), Json::parse(R"([[1,"p"],[3,"q"]])"));
  EXPECT_EQ(records[0].at("problems"), Json::parse(R"([{"line":2,"column":6,"message":"expected a pattern, found `=`",
                             "first_line":2,"last_line":2}])"));
  // A valid file's record is its exact record with no problem.
  EXPECT_EQ(records[1].at("imports"), Json::parse(R"([["y","x::y"]])"));
  // `at` throws when the key is missing, so a clean file must carry an empty list, not lack the
  // field.
  EXPECT_EQ(records[1].at("problems"), Json::array());

  // Without --tolerant the broken file is an error record, and the status 1.
  const Outcome exact = tree_in(dir_, ".");
  EXPECT_EQ(exact.status, 1);
  EXPECT_NE(exact.out.find("\"error\""), std::string::npos);
}

TEST_F(TreeTolerant, TextRecordsAndLists) {
  const Outcome run = tree_in(dir_, "--tolerant --format text --definitions a_broken.rs");
  EXPECT_EQ(run.status, 0);
  // With `--definitions` alone, the paths `p` and `q` are not printed, but the problem still is.
  // The line range is inclusive, so 2-2 is one line, and an empty line ends the record.
  EXPECT_EQ(run.out,
            "a_broken.rs\n"
            "  definitions: a, c\n"
            "  problem: line 2, column 6: expected a pattern, found `=` (lines 2-2 left out)\n"
            "\n");
}

TEST_F(TreeTolerant, LimitsStayErrors) {
  write_file(dir_ / "c_deep.rs", "fn f() " + std::string(2000000, '{') + std::string(2000000, '}'));
  // The byte 0xE9 opens a three-byte UTF-8 sequence, but a line feed follows it, so the file is
  // not valid UTF-8.
  write_file(dir_ / "d_latin1.rs", "fn a( {}\n// \xE9\n");
  // Naming the two files keeps the fixture's own files out of the run, so each of the two errors
  // counted below belongs to one of them.
  const Outcome run = tree_in(dir_, "--tolerant c_deep.rs d_latin1.rs");
  EXPECT_EQ(run.status, 1);
  std::istringstream lines(run.out);
  size_t errors = 0;
  // `contains` gives a bool, which adds 1 for an error record and 0 for any other.
  for (std::string line; std::getline(lines, line);) errors += Json::parse(line).contains("error");
  EXPECT_EQ(errors, 2u);
}

}  // namespace
