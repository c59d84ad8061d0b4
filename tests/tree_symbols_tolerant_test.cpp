// `rscan-tree --tolerant` with --symbols, --format grep and --format tags:
// the tolerant symbol scan's records with their problems, and the exit
// status (a problem is not an error; a file beyond the limits still is).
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

// A file that cannot be opened gives an empty string, not a failure, so a missing output file
// shows up only through the checks on its text. Binary mode keeps every byte as it was written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// `status` is the tool's exit code, or -1 when the shell did not exit normally, so a crash of the
// shell cannot pass for status 0 or 1.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs rscan-tree in `directory` with `arguments` (shell words).
Outcome tree_in(const fs::path& directory, const std::string& arguments) {
  // An unset variable records a failure but does not stop the helper; the fallback path then makes
  // the shell command fail instead of building a string from a null pointer.
  const char* binary = std::getenv("RSCAN_TREE_BINARY");
  if (binary == nullptr) ADD_FAILURE() << "RSCAN_TREE_BINARY is not set";
  // The `cd` runs first, so relative arguments and both redirections resolve inside `directory`.
  // The shell creates .out and .err before the tool starts, so they lie in the tree that `.`
  // names; the record count of two below relies on their giving no record.
  const std::string line = "cd '" + directory.string() + "' && '" + (binary != nullptr ? binary : "/nonexistent") +
                           "' --jobs 2 " + arguments + " > .out 2> .err";
  // `std::system` returns a wait status, not an exit code, so it has to be taken apart before it
  // is compared with 0 or 1.
  const int status = std::system(line.c_str());
  Outcome run{read_file(directory / ".out"), read_file(directory / ".err"),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  // Both outputs are already in `run`; removing them leaves the directory with just the test's own
  // files for the next run.
  fs::remove(directory / ".out");
  fs::remove(directory / ".err");
  return run;
}

class TreeSymbolsTolerant : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the six X characters in place, so it needs a writable string, and
    // `pattern` holds the real directory name only after the call.
    std::string pattern = (fs::temp_directory_path() / "rscan-tree-symbols-tolerant-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_file(dir_ / "a_broken.rs", "use a::b;\nstruct S { x: u8 }\nfn h(=) { k(); }\nfn g() { m(); }\n");
    write_file(dir_ / "b_valid.rs", "enum E { V }\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TreeSymbolsTolerant, JsonRecordsWithProblems) {
  const Outcome run = tree_in(dir_, "--tolerant --symbols --imports .");
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<Json> records;
  // Each output line must be a complete JSON document; `parse` throws on anything else, which
  // fails the test.
  for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("file"), "./a_broken.rs");
  std::vector<std::string> kept;
  // Flattening each symbol to "kind name line" lets one comparison check content, order and count.
  // `h` must be missing because its line was left out, while `g` must keep its real line, 4.
  for (const Json& y : records[0].at("symbols")) {
    kept.push_back(y.at("kind").get<std::string>() + " " + y.at("name").get<std::string>() + " " +
                   std::to_string(y.at("line").get<int>()));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"struct S 2", "field x 2", "function g 4"}));
  EXPECT_EQ(records[0].at("imports").size(), 1u);
  EXPECT_EQ(records[0].at("problems"), Json::parse(R"([{"line":3,"column":6,"message":"expected a pattern, found `=`",
                             "first_line":3,"last_line":3}])"));
  // A valid file's record is its exact record, with no problem.
  EXPECT_EQ(records[1].at("symbols").size(), 2u);
  EXPECT_EQ(records[1].at("problems"), Json::array());
  // Exactly what the exact run gives for it, "problems" aside.
  const Outcome exact = tree_in(dir_, "--symbols --imports b_valid.rs");
  // The whole output is parsed as one document, so this also requires the exact run to print a
  // single record.
  Json exact_record = Json::parse(exact.out);
  Json tolerant_record = records[1];
  tolerant_record.erase("problems");
  // The tolerant run reached the file through `.` and reports `./b_valid.rs`, while this run was
  // given the bare name; the names are made equal so that the comparison covers the remaining
  // fields.
  exact_record["file"] = "./b_valid.rs";
  EXPECT_EQ(tolerant_record, exact_record);

  // Without --tolerant the broken file is an error record, and the status 1.
  const Outcome strict = tree_in(dir_, "--symbols .");
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.out.find("\"error\""), std::string::npos);
}

TEST_F(TreeSymbolsTolerant, GrepAndTags) {
  const Outcome grep = tree_in(dir_, "--tolerant --format grep --paths a_broken.rs");
  EXPECT_EQ(grep.status, 0) << grep.err;
  EXPECT_EQ(grep.out,
            "a_broken.rs:2:15:path u8\n"
            "a_broken.rs:4:10:path m\n"
            "a_broken.rs:3:6:problem expected a pattern, found `=` (lines 3-3 left out)\n");

  const Outcome tags = tree_in(dir_, "--tolerant --format tags .");
  EXPECT_EQ(tags.status, 0) << tags.err;
  EXPECT_NE(tags.out.find("g\t./a_broken.rs\t4;\"\tf\tline:4\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("V\t./b_valid.rs\t1;\"\te\tline:1"), std::string::npos) << tags.out;
  EXPECT_EQ(tags.out.find("\th\t"), std::string::npos);
  // The problem is told on standard error, not in the tags file.
  EXPECT_NE(tags.err.find("a_broken.rs: problem: line 3, column 6: expected a pattern, found `=` (lines 3-3 left out)"),
            std::string::npos)
      << tags.err;
}

TEST_F(TreeSymbolsTolerant, LimitsStayErrors) {
  // Both extra files begin with the same recoverable `fn a(=)`, so a tolerable problem must not
  // hide the limit hit later in the file.
  write_file(dir_ / "c_deep.rs", "fn a(=) {}\nfn f() " + std::string(2000000, '{') + std::string(2000000, '}') + "\n");
  write_file(dir_ / "d_latin1.rs", "fn a(=) {}\n// caf\xe9\n");
  for (const char* format : {"--symbols", "--format grep", "--format tags"}) {
    SCOPED_TRACE(format);
    const Outcome run = tree_in(dir_, std::string("--tolerant ") + format + " .");
    EXPECT_EQ(run.status, 1);
    // The streams are joined because the formats need not report errors on the same one.
    const std::string both = run.out + run.err;
    EXPECT_NE(both.find("nesting too deep"), std::string::npos) << both;
    EXPECT_NE(both.find("not UTF-8"), std::string::npos) << both;
    // The damaged file beside them still gives its function g.
    const bool kept_g = both.find("function g") != std::string::npos || both.find("\"g\"") != std::string::npos ||
                        both.find("g\t./a_broken.rs") != std::string::npos;
    // One of three spellings is enough, as each format writes the function differently: the words
    // `function g`, the quoted JSON name, or the tag name followed by its path.
    EXPECT_TRUE(kept_g) << both;
  }
}

}  // namespace
