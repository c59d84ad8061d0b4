// The rscan-tree command at its process boundary: the ways of naming files,
// git's ignore rules, files that cannot be scanned, symbolic link loops,
// the order of the records whatever the number of threads, the records
// against the filter's replies, the text format and the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using Names = std::vector<std::string>;

// A file that cannot be opened gives an empty string and not a failure, so a missing golden or
// output file shows up later as a mismatch in the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent directories first, which lets tests write nested names such as
// "a/sub/mod.rs" directly. Binary mode keeps bytes such as CR, NUL and 0xE9 as given.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Takes the path of the program under test from the environment. An unset variable records a
// failure but still returns a path that cannot be run, because building a std::string from a null
// pointer is undefined.
std::string binary(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) ADD_FAILURE() << variable << " is not set";
  return path == nullptr ? "/nonexistent" : path;
}

struct Outcome {
  std::string out;
  std::string err;
  // Stays at -1 unless the shell exited normally, so it cannot be mistaken for an exit status.
  int status = -1;
};

// Runs `command` (shell words) in `directory` with `input` on standard input.
Outcome run_in(const fs::path& directory, const std::string& command, const std::string& input = "") {
  // The process id keeps test processes running side by side apart. Calls within one process share
  // the directory, so they must not overlap; each removes it before returning.
  const fs::path io = fs::temp_directory_path() / ("rscan-tree-test-io-" + std::to_string(getpid()));
  fs::create_directories(io);
  write_file(io / "in", input);
  // The redirections bind to the last command in the line. They use absolute paths outside
  // `directory`, so the captured files never appear among the files being scanned there.
  const std::string line = "cd " + quoted(directory) + " && " + command + " < " + quoted(io / "in") + " > " +
                           quoted(io / "out") + " 2> " + quoted(io / "err");
  const int status = std::system(line.c_str());
  // Both streams must be read before the directory is removed below.
  Outcome run{read_file(io / "out"), read_file(io / "err"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  fs::remove_all(io);
  return run;
}

Outcome tree_in(const fs::path& directory, const std::string& arguments, const std::string& input = "",
                const std::string& environment = "") {
  return run_in(directory, environment + " " + quoted(binary("RSCAN_TREE_BINARY")) + " " + arguments, input);
}

// Expects one JSON value on each line. Json::parse throws on anything else, a blank line included,
// and GoogleTest reports the exception as a failure of the test.
std::vector<Json> records(const std::string& out) {
  std::vector<Json> parsed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
  return parsed;
}

// Keeps the order of the output, so comparing the result with a list checks the sorting as well as
// the set of files.
Names files_of(const std::string& out) {
  Names names;
  for (const Json& record : records(out)) names.push_back(record.at("file").get<std::string>());
  return names;
}

std::string golden(const std::string& name) {
  return read_file(fs::path(RSCAN_SOURCE_DIR) / "tests" / "golden" / name);
}

// A fresh directory under the system's temporary directory, outside any git
// work tree, removed after the test.
class TreeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rscan-tree-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and `root_` can be set
    // only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& name, const std::string& text) { write_file(root_ / name, text); }
  void git(const std::string& arguments) {
    // The identity is passed on the command line so that commits work on a machine with no git
    // user configured. ASSERT_EQ returns from this helper alone: the calling test goes on with the
    // failure recorded.
    ASSERT_EQ(run_in(root_, "git -c user.name=t -c user.email=t@t " + arguments).status, 0) << arguments;
  }

  fs::path root_;
};

TEST_F(TreeTest, EachInputFormFindsItsFiles) {
  write("main.rs", "fn main() {}\n");
  write("a/lib.rs", "pub mod sub;\n");
  write("a/sub/mod.rs", "struct S;\n");
  write("a/notes.txt", "// not a .rs file, scanned only when named\n");
  write("a/.hidden/h.rs", "fn h() {}\n");
  write("a/target/debug/t.rs", "fn t() {}\n");
  // The length is explicit because construction from a plain literal would stop at the first NUL.
  // It counts 7 + 1 + 8 + 1 = 17 bytes: two names, each ended by a NUL.
  write("list0", std::string("main.rs\0a/lib.rs\0", 17));
  // The rows fix these rules: a walk takes .rs files and passes over hidden and target
  // directories, yet any of these is scanned when named; lists may be separated by NUL or by line
  // ends, with CR and blank lines tolerated; a file reached twice is reported once; and the result
  // is sorted whatever the order of the arguments.
  const struct {
    std::string arguments;
    std::string input;
    Names files;
  } cases[] = {
      {"a/lib.rs", "", {"a/lib.rs"}},
      {"a/notes.txt", "", {"a/notes.txt"}},
      {"a", "", {"a/lib.rs", "a/sub/mod.rs"}},
      {"a/", "", {"a/lib.rs", "a/sub/mod.rs"}},
      {"a/.hidden a/target", "", {"a/.hidden/h.rs", "a/target/debug/t.rs"}},
      {"", "", {"a/lib.rs", "a/sub/mod.rs", "main.rs"}},
      {"-", "main.rs\r\na/sub\n\n", {"a/sub/mod.rs", "main.rs"}},
      {"--files-from list0", "", {"a/lib.rs", "main.rs"}},
      {"--files-from=- a", "main.rs\n", {"a/lib.rs", "a/sub/mod.rs", "main.rs"}},
      {"a/lib.rs a a/lib.rs", "", {"a/lib.rs", "a/sub/mod.rs"}},
  };
  for (const auto& c : cases) {
    const Outcome run = tree_in(root_, c.arguments, c.input);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
    EXPECT_EQ(files_of(run.out), c.files) << c.arguments;
  }
}

// Inside a git work tree the files are those git lists as tracked, or
// untracked and not ignored, but for a tracked file that an ignore pattern
// matches: rscan-tree reads no index and leaves it out, as ripgrep does.
TEST_F(TreeTest, IgnoreFilesDecideAsGitDoes) {
  git("init -q .");
  write(".gitignore", "ignored/\n*.gen.rs\n!keep.gen.rs\n");
  write("sub/.gitignore", "local.rs\n");
  write(".git/info/exclude", "excluded.rs\n");
  for (const char* name : {"src/lib.rs", "src/x.gen.rs", "src/keep.gen.rs", "ignored/a.rs", "sub/local.rs",
                           "sub/other.rs", "forced.gen.rs", "excluded.rs", "untracked.rs", ".cargo/c.rs",
                           "nested/target/n.rs", "deleted.rs"}) {
    write(name, "fn f() {}\n");
  }
  git("add .gitignore src sub deleted.rs");
  git("add -f forced.gen.rs");
  git("commit -q -m files");
  fs::remove(root_ / "deleted.rs");

  const Outcome listed = run_in(root_, "git ls-files -z --cached --others --exclude-standard");
  Names from_git;
  std::istringstream entries(listed.out);
  for (std::string name; std::getline(entries, name, '\0');) {
    if (name.ends_with(".rs") && !name.starts_with(".") && name.find("/target/") == std::string::npos &&
        fs::exists(root_ / name)) {
      from_git.push_back(name);
    }
  }
  std::sort(from_git.begin(), from_git.end());
  Names expected = {"forced.gen.rs", "src/keep.gen.rs", "src/lib.rs", "sub/other.rs", "untracked.rs"};
  EXPECT_EQ(from_git, expected);
  expected.erase(expected.begin());

  const Outcome run = tree_in(root_, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(files_of(run.out), expected);
  EXPECT_EQ(files_of(tree_in(root_ / "sub", "").out), Names{"other.rs"});
  EXPECT_EQ(files_of(tree_in(root_, "src ./sub").out), (Names{"./sub/other.rs", "src/keep.gen.rs", "src/lib.rs"}));
  // A directory git ignores as a whole is scanned when named.
  EXPECT_EQ(files_of(tree_in(root_, "ignored").out), Names{"ignored/a.rs"});
}

// A repository inside another, or inside a directory outside any, is
// searched with its own rules: the enclosing repository's do not reach
// into it, and its .gitignore and info/exclude hold with no repository
// above. -g globs pick files whatever the ignore files say.
TEST_F(TreeTest, NestedRepositoriesKeepTheirOwnRulesAndGlobsPick) {
  git("init -q outer");
  git("init -q outer/inner");
  git("init -q plain/repo");
  write("outer/.gitignore", "*.gen.rs\n");
  write("outer/inner/.gitignore", "local.rs\n");
  write("plain/repo/.gitignore", "x.rs\n");
  write("plain/repo/.git/info/exclude", "excluded.rs\n");
  for (const char* name : {"outer/a.rs", "outer/a.gen.rs", "outer/inner/b.gen.rs", "outer/inner/local.rs",
                           "outer/inner/src/ok.rs", "plain/repo/excluded.rs", "plain/repo/x.rs", "plain/repo/y.rs",
                           "plain/z.rs"}) {
    write(name, "fn f() {}\n");
  }
  const Names expected = {"outer/a.rs", "outer/inner/b.gen.rs", "outer/inner/src/ok.rs", "plain/repo/y.rs",
                          "plain/z.rs"};
  for (const char* threads : {"-j 1", "-j 4"}) {
    const Outcome run = tree_in(root_, threads);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_of(run.out), expected);
  }
  // From inside the nested repository, as from the top.
  EXPECT_EQ(files_of(tree_in(root_ / "outer/inner/src", "").out), Names{"ok.rs"});
  const struct {
    std::string arguments;
    Names files;
  } globs[] = {
      {"-g '*.gen.rs'", {"outer/a.gen.rs", "outer/inner/b.gen.rs"}},
      {"-g '!inner' outer", {"outer/a.rs"}},
      {"--glob='!*.gen.rs' --glob '!plain/repo/**'", {"outer/a.rs", "outer/inner/src/ok.rs", "plain/z.rs"}},
  };
  for (const auto& c : globs) EXPECT_EQ(files_of(tree_in(root_, c.arguments).out), c.files) << c.arguments;
  EXPECT_EQ(tree_in(root_, "-g '[a'").status, 2);
}

TEST_F(TreeTest, FilesThatCannotBeScannedAreReportedAndTheRunGoesOn) {
  write("a_good.rs", "fn f() {}\n");
  write("b_not_rust.rs", "fn f() {\n  let x = ;\n}\n");
  write("c_latin1.rs", "fn f() {}\n// caf\xe9\n");
  write("z_good.rs", "struct S;\n");
  // A link is not followed during a walk, so its target, here itself, is
  // never read; a FIFO is not opened.
  fs::create_symlink("d_loop.rs", root_ / "d_loop.rs");
  ASSERT_EQ(mkfifo((root_ / "d_fifo.rs").c_str(), 0600), 0);
  const bool root_reads_all = geteuid() == 0;
  if (!root_reads_all) {
    write("e_unreadable.rs", "fn f() {}\n");
    fs::permissions(root_ / "e_unreadable.rs", fs::perms::none);
  }
  const struct {
    std::string file;
    std::string error;
  } expected[] = {
      {"a_good.rs", ""},
      {"b_not_rust.rs", "parsing the source: line 2, column 11: expected an expression, found `;`"},
      {"c_latin1.rs", "reading the file: not UTF-8 at line 2, column 7"},
      {"d_fifo.rs", "reading the file: not a regular file"},
      {"e_unreadable.rs", "reading the file: Permission denied"},
      {"missing.rs", "reading the file: No such file or directory"},
      {"z_good.rs", ""},
  };
  for (const char* threads : {"1", "3"}) {
    const Outcome run = tree_in(root_, std::string("-j ") + threads + " . ./missing.rs");
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<Json> got = records(run.out);
    size_t at = 0;
    for (const auto& e : expected) {
      if (e.file == "e_unreadable.rs" && root_reads_all) continue;
      ASSERT_LT(at, got.size());
      const Json& record = got[at++];
      EXPECT_EQ(record.at("file"), "./" + e.file);
      if (e.error.empty()) {
        EXPECT_FALSE(record.contains("error")) << record;
        EXPECT_EQ(record.at("definitions").size(), 1u) << record;
      } else {
        EXPECT_EQ(record.value("error", ""), e.error) << record;
      }
    }
    EXPECT_EQ(at, got.size());
  }
}

TEST_F(TreeTest, LinksAreFollowedOnlyWhenAskedWithLoopsReported) {
  write("d/a.rs", "fn a() {}\n");
  write("d/sub/b.rs", "fn b() {}\n");
  fs::create_directory_symlink("..", root_ / "d/sub/up");
  fs::create_directory_symlink(".", root_ / "d/self");
  fs::create_directory_symlink("sub", root_ / "d/twin");
  fs::create_symlink("sub/b.rs", root_ / "d/c.rs");
  for (const char* follow : {"-L -j 1", "--follow -j 4"}) {
    const Outcome run = tree_in(root_, std::string(follow) + " d");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(files_of(run.out), (Names{"d/a.rs", "d/c.rs", "d/sub/b.rs"}));
    EXPECT_EQ(run.err,
              "rscan-tree: d/self: symbolic link loop (skipped)\n"
              "rscan-tree: d/sub/up: symbolic link loop (skipped)\n");
  }
  // Without --follow no link is taken.
  const Outcome run = tree_in(root_, "d");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(files_of(run.out), (Names{"d/a.rs", "d/sub/b.rs"}));
  EXPECT_EQ(run.err, "");
}

TEST_F(TreeTest, RecordsAreInPathOrderWhateverTheThreads) {
  // Files of very different sizes, so that the threads finish out of order.
  // Names where a directory's files and its neighbours' sort closely:
  // "t/a-b.rs" < "t/a.rs" < "t/a/x.rs" < "t/a0.rs" as paths.
  const std::string big = golden("ok/big_mixed.rs");
  for (const char* name : {"t/a/x.rs", "t/a-b.rs", "t/a.rs", "t/a0.rs", "t/a/b/c.rs", "t/a/b.rs"}) write(name, big);
  for (int i = 0; i < 300; ++i) {
    const std::string name = "t/m" + std::to_string(i % 7) + "/n" + std::to_string(i % 13) + "/f" + std::to_string(i);
    write(name + ".rs", i % 5 == 0 ? big : i % 31 == 0 ? "fn broken(" : "fn f" + std::to_string(i) + "() {}\n");
  }
  // One directory is scanned while it is walked; two paths are found and
  // sorted first.
  const Outcome one = tree_in(root_, "-j 1 t");
  const Outcome eight = tree_in(root_, "--jobs=8 t");
  const Outcome sorted_first = tree_in(root_, "-j 8 t t");
  // Directories read ahead by threads of their own.
  const Outcome read_ahead = tree_in(root_, "-j 4 t", "", "RSCAN_TREE_WALK_THREADS=3");
  // The walking thread scans too: while many files are queued (two
  // threads, 300 files), and when few descriptors leave little room for
  // files in flight.
  const Outcome two = tree_in(root_, "-j 2 t");
  const Outcome few_descriptors = tree_in(root_, "-j 3 t", "", "ulimit -n 48 &&");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(eight.status, 1);
  EXPECT_EQ(one.out, eight.out);
  EXPECT_EQ(one.out, sorted_first.out);
  EXPECT_EQ(one.out, read_ahead.out);
  EXPECT_EQ(one.out, two.out);
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(one.out, few_descriptors.out);
  EXPECT_EQ(few_descriptors.status, 1);
  const Names files = files_of(one.out);
  EXPECT_EQ(files.size(), 306u);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  EXPECT_EQ(std::adjacent_find(files.begin(), files.end()), files.end());
}

// A directory with more entries than one read of it returns is read whole,
// on the temporary directory's filesystem and on tmpfs (where the walk
// knows that a read that leaves room has given the last entry).
TEST_F(TreeTest, ALargeDirectoryIsReadWhole) {
  std::vector<fs::path> places{root_};
  if (fs::is_directory("/dev/shm")) {
    std::string pattern = "/dev/shm/rscan-tree-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) places.push_back(pattern);
  }
  for (const fs::path& place : places) {
    SCOPED_TRACE(place.string());
    // Long names, other files among them: many reads of the directory.
    const std::string long_name(120, 'n');
    Names expected;
    for (int i = 0; i < 1500; ++i) {
      const std::string name = "big/" + long_name + std::to_string(i);
      write_file(place / (name + ".rs"), "fn f() {}\n");
      write_file(place / (name + ".txt"), "");
      expected.push_back(name + ".rs");
    }
    std::sort(expected.begin(), expected.end());
    for (const char* threads : {"-j 1", "-j 4"}) {
      const Outcome run = tree_in(place, std::string(threads) + " big");
      EXPECT_EQ(run.status, 0) << threads << ": " << run.err;
      EXPECT_EQ(files_of(run.out), expected) << threads;
    }
    if (place != root_) fs::remove_all(place);
  }
}

// Each record is the filter's reply to a request carrying the file, with
// "file" first, or the filter's diagnostic as its "error", followed by the
// kind and the place the diagnostic names.
TEST(TreeCommand, RecordsAreTheFiltersReplies) {
  const fs::path directory = fs::path(RSCAN_SOURCE_DIR) / "tests" / "golden";
  const Outcome run = tree_in(directory, "ok fail");
  EXPECT_EQ(run.status, 1);
  std::istringstream lines(run.out);
  size_t compared = 0, failed = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string file = Json::parse(line).at("file");
    const Json request = {{"excluded", Json::array()}, {"source", read_file(directory / file)}};
    const Outcome filter = run_in(directory, quoted(binary("RSCAN_BINARY")), request.dump() + "\n");
    if (filter.status == 0) {
      EXPECT_EQ(line, "{\"file\":" + Json(file).dump() + "," + filter.out.substr(1, filter.out.size() - 2)) << file;
    } else {
      ++failed;
      ASSERT_TRUE(filter.err.starts_with("rscan: ")) << filter.err;
      // The diagnostic, then the kind and the place it names.
      const std::string message = filter.err.substr(7, filter.err.size() - 8);
      const Json record = Json::parse(line);
      std::string head = nlohmann::ordered_json({{"file", file}, {"error", message}}).dump();
      head.pop_back();  // its closing brace: the kind and the place follow
      EXPECT_TRUE(line.starts_with(head + ",\"kind\":")) << line;
      EXPECT_EQ(record.value("kind", ""), "not_rust") << line;
      const std::string place = "line " + std::to_string(record.value("line", 0)) + ", column " +
                                std::to_string(record.value("column", 0)) + ": ";
      EXPECT_NE(message.find(place), std::string::npos) << line;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 23u);
  EXPECT_EQ(failed, 6u);
}

TEST_F(TreeTest, TextFormatIsReadable) {
  write("worked_example.rs", golden("ok/worked_example.rs"));
  write("imports.rs", golden("ok/imports.rs"));
  write("unbalanced.rs", golden("fail/unbalanced.rs"));
  write("lines.rs", "fn f() {\n    a();\n" + std::string(8, '\n') + "    x::y();\n}\n");
  // A file name with a line feed and an escape in it stays on its line.
  write("odd\n\033[1mname.rs", "fn f() {");
  const Outcome run = tree_in(root_, "--format text");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, golden("tree/text_format.txt"));
}

TEST_F(TreeTest, ListOptionsPickTheLists) {
  write("worked_example.rs", golden("ok/worked_example.rs"));
  // With no list option the record holds all three lists; its values are the reference for each
  // selection below.
  const Json all = records(tree_in(root_, "").out).at(0);
  const struct {
    std::string arguments;
    std::vector<std::string> keys;
  } cases[] = {
      {"--definitions", {"file", "definitions"}},
      {"--imports", {"file", "imports"}},
      {"--paths --imports", {"file", "imports", "paths"}},
      {"--definitions --imports --paths", {"file", "definitions", "imports", "paths"}},
  };
  for (const auto& c : cases) {
    const Outcome run = tree_in(root_, c.arguments);
    EXPECT_EQ(run.status, 0);
    const Json record = records(run.out).at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) {
      keys.push_back(key);
      EXPECT_EQ(value, all.at(key)) << c.arguments;
    }
    // nlohmann's object keeps its keys sorted; the text keeps them in order.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = c.keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected) << c.arguments;
    // The order is fixed and does not follow the options: "--paths --imports" still puts imports
    // first. Parsing loses that order, so the raw text is checked.
    EXPECT_TRUE(run.out.starts_with("{\"file\":\"worked_example.rs\",\"" + c.keys[1] + "\":")) << run.out;
  }
}

TEST_F(TreeTest, CommandLine) {
  write("main.rs", "fn main() {}\n");
  const struct {
    std::string arguments;
    int status;
    std::string out_begins;
    std::string err;
  } cases[] = {
      {"--help", 0, "Usage: rscan-tree [OPTIONS] [PATH...]\n", ""},
      {"-h main.rs", 0, "Usage: rscan-tree", ""},
      {"--version", 0, "rscan-tree 1.", ""},
      {"--stats main.rs", 0, "{\"file\":\"main.rs\"", "rscan-tree: 1 files, 0.0 MB, 0 errors, "},
      {"--bogus", 2, "", "rscan-tree: unknown option: --bogus\nrscan-tree: try 'rscan-tree --help'"},
      {"--stats=yes", 2, "", "rscan-tree: unknown option: --stats=yes\n"},
      {"-j 0", 2, "", "rscan-tree: invalid number of threads for -j: '0' (a whole number from 1 to 1024)\n"},
      {"-jx", 2, "", "rscan-tree: invalid number of threads for -j: 'x'"},
      {"--format xml", 2, "", "rscan-tree: invalid format: 'xml' (json, text, tags or grep)\n"},
      {"--files-from", 2, "", "rscan-tree: option --files-from needs a value\n"},
      {"--files-from no-list", 2, "", "rscan-tree: no-list: No such file or directory\n"},
      {"-- --bogus", 1, "{\"file\":\"--bogus\",\"error\":\"reading the file: No such file or directory\"}\n", ""},
  };
  for (const auto& c : cases) {
    const Outcome run = tree_in(root_, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(run.out.starts_with(c.out_begins)) << c.arguments << ": " << run.out;
    EXPECT_TRUE(run.err.starts_with(c.err)) << c.arguments << ": " << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << c.arguments;
    }
  }
}

}  // namespace
