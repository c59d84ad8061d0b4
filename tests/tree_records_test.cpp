// The records of rscan-tree that programs and people read: error records
// with their kind and place, the text lines of --with-filename (each naming
// its file, for grep), and the summary line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string tree_binary() {
  const char* path = std::getenv("RSCAN_TREE_BINARY");
  if (path == nullptr) ADD_FAILURE() << "RSCAN_TREE_BINARY is not set";
  return path == nullptr ? "/nonexistent" : path;
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs rscan-tree with `arguments` in `directory`. Standard output goes to a
// file; standard error to a file, or to a new terminal when `terminal`.
Outcome run_tree(const fs::path& directory, const std::vector<std::string>& arguments, bool terminal = false) {
  Outcome outcome;
  const fs::path out = directory / ".out", err = directory / ".err";
  int master = -1, slave = -1;
  if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (terminal) {
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const std::string binary = tree_binary();
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (terminal) close(slave);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    if (terminal) close(master);
    return outcome;
  }
  if (terminal) {
    // Read until the child's side is closed (EIO once it has exited), so
    // that it never blocks on a full terminal.
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        outcome.err.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(master);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.out = read_file(out);
  if (!terminal) outcome.err = read_file(err);
  return outcome;
}

class TreeRecords : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rscan-tree-records-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    write_file(root_ / "ok.rs", "use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct S;\n");
    write_file(root_ / "bad.rs", "fn f() {}\nfn g( {}\n");
    write_file(root_ / "latin.rs", std::string("fn a() {}\n// caf\xc3\xa9 \xff\n"));
    write_file(root_ / "nothing.rs", "// only a comment\n");
    write_file(root_ / "odd\nname.rs", "fn odd() {}\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

// A source the library refuses carries its kind, line and column beside the
// message, the place being the one the message names; a file that could not
// be read has its message only.
TEST_F(TreeRecords, ErrorRecordsCarryKindAndPlace) {
  const struct {
    std::string file;
    std::string error;
    std::string kind;
    int line;
    int column;
  } cases[] = {
      {"bad.rs", "parsing the source: line 2, column 5: unclosed delimiter `(`", "not_rust", 2, 5},
      {"latin.rs", "reading the file: not UTF-8 at line 2, column 9", "not_utf8", 2, 9},
      {"missing.rs", "reading the file: No such file or directory", "", 0, 0},
  };
  for (const auto& c : cases) {
    const Outcome run = run_tree(root_, {c.file});
    EXPECT_EQ(run.status, 1) << c.file;
    const Json record = Json::parse(run.out);
    EXPECT_EQ(record.at("file"), c.file);
    EXPECT_EQ(record.at("error"), c.error);
    if (c.kind.empty()) {
      EXPECT_EQ(record.size(), 2u) << run.out;
      continue;
    }
    EXPECT_EQ(record.at("kind"), c.kind) << run.out;
    EXPECT_EQ(record.at("line"), c.line) << run.out;
    EXPECT_EQ(record.at("column"), c.column) << run.out;
    // The members in the order programs may rely on.
    EXPECT_TRUE(run.out.starts_with("{\"file\":\"" + c.file + "\",\"error\":")) << run.out;
    EXPECT_NE(run.out.find("\",\"kind\":\"" + c.kind + "\",\"line\":"), std::string::npos) << run.out;
  }
}

// With --with-filename, every line of the text names its file, so that grep
// keeps it; a control character in a name is shown as '?'.
TEST_F(TreeRecords, TextLinesNameTheirFile) {
  const Outcome all = run_tree(root_, {"-H", "ok.rs", "bad.rs", "latin.rs", "nothing.rs", "odd\nname.rs", "gone.rs"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out,
            "bad.rs:2:5: error: parsing the source: line 2, column 5: unclosed delimiter `(`\n"
            "gone.rs: error: reading the file: No such file or directory\n"
            "latin.rs:2:9: error: reading the file: not UTF-8 at line 2, column 9\n"
            "odd?name.rs: definition odd\n"
            "ok.rs: definition main\n"
            "ok.rs: definition S\n"
            "ok.rs: import fmt = std::fmt\n"
            "ok.rs:3: path fmt::foo\n");
  // The same with the lists picked, in any order of the options.
  const Outcome paths = run_tree(root_, {"--paths", "ok.rs", "--with-filename", "--format", "text"});
  EXPECT_EQ(paths.status, 0) << paths.err;
  EXPECT_EQ(paths.out, "ok.rs:3: path fmt::foo\n");
  const Outcome json = run_tree(root_, {"--format=json", "-H", "ok.rs"});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.out, "");
  EXPECT_TRUE(json.err.starts_with("rscan-tree: --with-filename is a form of --format text\n")) << json.err;
}

// On a terminal, the summary line comes for runs of more than one file, or
// when asked for; never when standard error is not a terminal unless asked.
TEST_F(TreeRecords, SummaryLineOnATerminal) {
  const struct {
    std::vector<std::string> arguments;
    bool terminal;
    bool summary;
  } cases[] = {
      {{"ok.rs"}, true, false},
      {{"ok.rs", "nothing.rs"}, true, true},
      {{"--stats", "ok.rs"}, true, true},
      {{"."}, true, true},
      {{"ok.rs", "nothing.rs"}, false, false},
      {{"--stats", "ok.rs"}, false, true},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& argument : c.arguments) name += argument + " ";
    SCOPED_TRACE(name + (c.terminal ? "(terminal)" : "(file)"));
    const Outcome run = run_tree(root_, c.arguments, c.terminal);
    EXPECT_NE(run.out.find("ok.rs\",\"definitions\""), std::string::npos) << run.out;
    const bool summary = run.err.find(" files, ") != std::string::npos;
    EXPECT_EQ(summary, c.summary) << run.err;
  }
}

}  // namespace
