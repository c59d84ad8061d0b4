// rscan-tree on trees made to trip it: a repository whose configuration
// names programs, FIFOs, sockets and devices where files are expected,
// links out of the tree, a tree deeper than PATH_MAX, files too large to
// read, names that are not UTF-8 and a reader that goes away. Every run is
// under `timeout`, so that a hang fails the test instead of stalling it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Names = std::vector<std::string>;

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

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string tree_binary() {
  const char* path = std::getenv("RSCAN_TREE_BINARY");
  if (path == nullptr) ADD_FAILURE() << "RSCAN_TREE_BINARY is not set";
  return path == nullptr ? "/nonexistent" : path;
}

struct Outcome {
  std::string out;
  std::string err;
  // 124 when `timeout` had to end the run.
  int status = -1;
};

// Runs rscan-tree with `arguments` (shell words) in `directory`, given at
// most 20 seconds, with `input` on standard input and `prefix` (shell
// words: variables, a wrapper) before it.
Outcome tree_in(const fs::path& directory, const std::string& arguments, const std::string& input = "",
                const std::string& prefix = "") {
  const fs::path io = fs::temp_directory_path() / ("rscan-tree-hostile-io-" + std::to_string(getpid()));
  fs::create_directories(io);
  write_file(io / "in", input);
  const std::string line = "cd " + quoted(directory) + " && " + prefix + " timeout 20 " + quoted(tree_binary()) +
                           " " + arguments + " < " + quoted(io / "in") + " > " + quoted(io / "out") + " 2> " +
                           quoted(io / "err");
  const int status = std::system(line.c_str());
  Outcome run{read_file(io / "out"), read_file(io / "err"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  fs::remove_all(io);
  return run;
}

std::vector<Json> records(const std::string& out) {
  std::vector<Json> parsed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) parsed.push_back(Json::parse(line));
  return parsed;
}

Names files_of(const std::string& out) {
  Names names;
  for (const Json& record : records(out)) names.push_back(record.at("file").get<std::string>());
  return names;
}

// The error of each record ("" for a file that was scanned), by file.
std::map<std::string, std::string> errors_of(const std::string& out) {
  std::map<std::string, std::string> errors;
  for (const Json& record : records(out)) errors[record.at("file")] = record.value("error", "");
  return errors;
}

bool make_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

class TreeHostileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rscan-tree-hostile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // A tree deeper than PATH_MAX is beyond std::filesystem's reach.
    EXPECT_EQ(std::system(("rm -rf " + quoted(root_)).c_str()), 0);
  }

  void write(const std::string& name, const std::string& text) { write_file(root_ / name, text); }

  fs::path root_;
};

// The tree's own git configuration names programs for every hook git has;
// a `git` first in PATH would leave a marker. Nothing runs: rscan-tree
// starts no program at all.
TEST_F(TreeHostileTest, NoProgramIsStartedWhateverTheRepositorySays) {
  const fs::path marker = root_ / "MARKER";
  const fs::path bin = root_ / "bin";
  write("bin/git", "#!/bin/sh\ntouch " + quoted(marker) + "\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ASSERT_EQ(mkfifo((root_ / "excludes-fifo").c_str(), 0600), 0);
  const std::string config = "[core]\n\tfsmonitor = \"touch " + marker.string() +
                             "; echo\"\n\thooksPath = " + bin.string() + "\n\texcludesFile = " +
                             (root_ / "excludes-fifo").string() + "\n[filter \"x\"]\n\tclean = touch " +
                             marker.string() + "\n\tsmudge = touch " + marker.string() + "\n";
  write("repo/.git/config", config);
  write("repo/.git/HEAD", "ref: refs/heads/main\n");
  write("repo/.gitattributes", "* filter=x\n");
  write("repo/src/lib.rs", "fn f() {}\n");
  // A work tree whose .git is a file pointing elsewhere.
  write("linked/.git", "gitdir: " + (root_ / "repo/.git").string() + "\n");
  write("linked/m.rs", "fn m() {}\n");
  const std::string path = "PATH=" + quoted(bin.string()) + ":\"$PATH\"";
  for (const char* where : {"repo", "repo/src", "linked"}) {
    const Outcome run = tree_in(root_ / where, "", "", path);
    EXPECT_EQ(run.status, 0) << where << ": " << run.err;
    EXPECT_EQ(records(run.out).size(), 1u) << where << ": " << run.out;
  }
  EXPECT_FALSE(fs::exists(marker));
  // Under strace, where it can be used here: the only programs started are
  // `timeout` and rscan-tree itself.
  if (std::system("strace -f -o /dev/null true > /dev/null 2>&1") == 0) {
    const fs::path trace = root_ / "trace";
    const Outcome run =
        tree_in(root_ / "repo", "", "", path + " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=execve -o " + quoted(trace.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(read_file(trace));
    Names started;
    for (std::string line; std::getline(lines, line);) {
      const size_t call = line.find("execve(\"");
      if (call == std::string::npos) continue;
      const size_t from = call + 8;
      started.push_back(line.substr(from, line.find('"', from) - from));
    }
    ASSERT_EQ(started.size(), 2u) << read_file(trace);
    EXPECT_TRUE(started[0].ends_with("/timeout")) << started[0];
    EXPECT_EQ(started[1], tree_binary());
  }
  EXPECT_FALSE(fs::exists(marker));
}

// FIFOs, sockets and devices, in the tree, on the command line and in a
// list of paths, get a record "not a regular file" and are never read; a
// FIFO where an ignore file belongs is not read either.
TEST_F(TreeHostileTest, SpecialFilesGetRecordsWithoutHanging) {
  write("t/a.rs", "fn a() {}\n");
  write("t/z.rs", "fn z() {}\n");
  ASSERT_EQ(mkfifo((root_ / "t/fifo.rs").c_str(), 0600), 0);
  // A repository, so that its .gitignore is read.
  fs::create_directories(root_ / "t/.git");
  ASSERT_EQ(mkfifo((root_ / "t/.gitignore").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ / "t/.ignore").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ / "named-fifo").c_str(), 0600), 0);
  const bool socket_made = make_socket(root_ / "t/sock.rs");
  write("list", "named-fifo\n/dev/null\nt/a.rs\n");
  const std::string not_regular = "reading the file: not a regular file";
  for (const char* threads : {"-j 1", "-j 4"}) {
    const Outcome walked = tree_in(root_, std::string(threads) + " t");
    EXPECT_EQ(walked.status, 1) << walked.err;
    EXPECT_NE(walked.err.find("t/.gitignore: not a regular file"), std::string::npos) << walked.err;
    EXPECT_NE(walked.err.find("t/.ignore: not a regular file"), std::string::npos) << walked.err;
    std::map<std::string, std::string> expected = {{"t/a.rs", ""}, {"t/fifo.rs", not_regular}, {"t/z.rs", ""}};
    if (socket_made) expected["t/sock.rs"] = not_regular;
    EXPECT_EQ(errors_of(walked.out), expected);

    const Outcome named = tree_in(root_, std::string(threads) + " named-fifo /dev/null /dev/zero t/a.rs");
    EXPECT_EQ(named.status, 1) << named.err;
    EXPECT_EQ(errors_of(named.out), (std::map<std::string, std::string>{{"/dev/null", not_regular},
                                                                         {"/dev/zero", not_regular},
                                                                         {"named-fifo", not_regular},
                                                                         {"t/a.rs", ""}}));

    const Outcome listed = tree_in(root_, std::string(threads) + " --files-from list");
    EXPECT_EQ(listed.status, 1) << listed.err;
    EXPECT_EQ(errors_of(listed.out), (std::map<std::string, std::string>{
                                         {"/dev/null", not_regular}, {"named-fifo", not_regular}, {"t/a.rs", ""}}));
  }
  // A device is no list of paths.
  EXPECT_EQ(tree_in(root_, "--files-from /dev/zero").status, 2);
}

// A link to a file or directory outside the tree is not followed by the
// walk (its target's text never shows up); -L follows it, and a link named
// on the command line is read through.
TEST_F(TreeHostileTest, LinksOutOfTheTreeAreNotReadByDefault) {
  write("outside/secret.rs", "db_password = 1\n");
  write("outside/dir/hidden.rs", "fn db_password() {}\n");
  write("tree/main.rs", "fn main() {}\n");
  fs::create_symlink(root_ / "outside/secret.rs", root_ / "tree/leak.rs");
  fs::create_directory_symlink(root_ / "outside/dir", root_ / "tree/dir");
  for (const char* threads : {"-j 1", "-j 3"}) {
    const Outcome run = tree_in(root_ / "tree", threads);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_of(run.out), Names{"main.rs"});
    EXPECT_EQ(run.out.find("db_password"), std::string::npos);
  }
  const Outcome followed = tree_in(root_ / "tree", "-L");
  EXPECT_EQ(files_of(followed.out), (Names{"dir/hidden.rs", "leak.rs", "main.rs"}));
  const Outcome named = tree_in(root_ / "tree", "leak.rs");
  EXPECT_EQ(files_of(named.out), Names{"leak.rs"});
}

// Files at a depth of 3,000 directories, their paths far beyond PATH_MAX,
// are scanned and reported like any other.
TEST_F(TreeHostileTest, DeepTreesAreWalkedWhole) {
  const int top = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  int fd = dup(top);
  Names expected;
  std::string path;
  for (int depth = 1; depth <= 3000; ++depth) {
    ASSERT_EQ(mkdirat(fd, "d", 0700), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    path += "d/";
    if (depth % 1000 == 0) {
      const std::string name = "f" + std::to_string(depth) + ".rs";
      const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::write(file, "fn f() {}\n", 10), 10);
      close(file);
      expected.push_back(path + name);
    }
  }
  close(fd);
  close(top);
  std::sort(expected.begin(), expected.end());
  EXPECT_GT(expected.front().size(), size_t{PATH_MAX});
  for (const char* threads : {"-j 1", "-j 4", "-j 2 --hidden"}) {
    const Outcome run = tree_in(root_, threads, "", threads[3] == '2' ? "RSCAN_TREE_WALK_THREADS=2" : "");
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 500);
    EXPECT_EQ(files_of(run.out), expected);
    for (const Json& record : records(run.out)) EXPECT_EQ(record.at("definitions"), Json::array({"f"}));
  }
  // Two paths: the files are found first and their directories opened
  // again, level by level, when they are read.
  Names named;
  for (const std::string& file : expected) named.push_back("./" + file);
  const Outcome twice = tree_in(root_, "-j 2 . d");
  EXPECT_EQ(twice.status, 0) << twice.err.substr(0, 500);
  Names both = named;
  both.insert(both.end(), expected.begin(), expected.end());
  std::sort(both.begin(), both.end());
  EXPECT_EQ(files_of(twice.out), both);
}

// A sparse file of 2 GB and /dev/zero get error records; nothing of them
// is read, memory stays small, and the records around them are written.
TEST_F(TreeHostileTest, HugeFilesGetErrorRecordsInBoundedMemory) {
  write("t/a.rs", "fn a() {}\n");
  write("t/c.rs", "fn c() {}\n");
  {
    std::ofstream big(root_ / "t/b.rs", std::ios::binary);
  }
  fs::resize_file(root_ / "t/b.rs", uint64_t{2} << 30);
  const std::string too_large =
      "reading the file: larger than the limit of 67108864 bytes (2147483648 bytes; see --max-filesize)";
  for (const char* threads : {"-j 1", "-j 3"}) {
    const Outcome run = tree_in(root_, std::string(threads) + " t/b.rs /dev/zero t");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(errors_of(run.out), (std::map<std::string, std::string>{{"/dev/zero", "reading the file: not a regular file"},
                                                                       {"t/a.rs", ""},
                                                                       {"t/b.rs", too_large},
                                                                       {"t/c.rs", ""}}));
  }
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // Kilobytes: far below the file's size, whatever the sanitizers add.
  EXPECT_LT(usage.ru_maxrss, 512 * 1024);
  const Outcome limited = tree_in(root_, "--max-filesize 9 t/a.rs t/c.rs");
  EXPECT_EQ(errors_of(limited.out),
            (std::map<std::string, std::string>{
                {"t/a.rs", "reading the file: larger than the limit of 9 bytes (10 bytes; see --max-filesize)"},
                {"t/c.rs", "reading the file: larger than the limit of 9 bytes (10 bytes; see --max-filesize)"}}));
  EXPECT_EQ(errors_of(tree_in(root_, "--max-filesize 1K t/a.rs").out).at("t/a.rs"), "");
  EXPECT_EQ(tree_in(root_, "--max-filesize 1X t").status, 2);
}

// Two names that differ only in bytes that are not UTF-8 are told apart by
// "file_bytes", the name's bytes in base64; a UTF-8 name has none.
TEST_F(TreeHostileTest, NamesThatAreNotUtf8StayDistinct) {
  write("bad\xff.rs", "fn ff() {}\n");
  write("bad\xfe.rs", "fn fe() {}\n");
  write("caf\xc3\xa9.rs", "fn e() {}\n");
  const Outcome run = tree_in(root_, "");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<Json> got = records(run.out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].at("file"), "bad\xef\xbf\xbd.rs");
  EXPECT_EQ(got[0].at("file_bytes"), "YmFk/i5ycw==");
  EXPECT_EQ(got[0].at("definitions"), Json::array({"fe"}));
  EXPECT_EQ(got[1].at("file"), "bad\xef\xbf\xbd.rs");
  EXPECT_EQ(got[1].at("file_bytes"), "YmFk/y5ycw==");
  EXPECT_EQ(got[2].at("file"), "caf\xc3\xa9.rs");
  EXPECT_FALSE(got[2].contains("file_bytes"));
  const Outcome text = tree_in(root_, "--format text --definitions");
  EXPECT_NE(text.out.find("bad\\xfe.rs\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("bad\\xff.rs\n"), std::string::npos) << text.out;
}

// A reader that stops reading ends the run quietly, with no message.
TEST_F(TreeHostileTest, AClosedPipeEndsTheRunQuietly) {
  for (int i = 0; i < 2000; ++i) write("t/f" + std::to_string(i) + ".rs", "fn f() {}\n");
  for (const char* threads : {"-j 1", "-j 4"}) {
    const fs::path status = root_ / "status";
    const std::string line = "cd " + quoted(root_) + " && ( timeout 20 " + quoted(tree_binary()) + " " + threads +
                             " t 2> err; echo $? > status ) | head -c 100 > /dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(read_file(status), "0\n") << threads;
    EXPECT_EQ(read_file(root_ / "err"), "") << threads;
  }
}

// An interrupt ends the run with every record scanned before it written
// whole, in order: what comes out is the start of the full output, ending
// at a line's end, and the run ends by the signal (or, done before it came,
// as usual).
TEST_F(TreeHostileTest, AnInterruptWritesWhatWasScanned) {
  for (int i = 0; i < 4000; ++i) {
    write("t/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".rs", "fn f() { a::b(); }\n");
  }
  const std::string full = tree_in(root_, "-j 2 t").out;
  ASSERT_FALSE(full.empty());
  for (const char* threads : {"-j 1", "-j 4"}) {
    const fs::path status = root_ / "status";
    const std::string line = "cd " + quoted(root_) + " && { " + quoted(tree_binary()) + " " + threads +
                             " t > out 2> err & pid=$!; sleep 0.02; kill -TERM $pid; wait $pid; echo $? > status; }";
    ASSERT_EQ(std::system(line.c_str()), 0);
    const std::string out = read_file(root_ / "out");
    EXPECT_TRUE(full.starts_with(out)) << threads;
    EXPECT_TRUE(out.empty() || out.ends_with("\n")) << threads;
    const std::string code = read_file(status);
    EXPECT_TRUE(code == "143\n" || code == "0\n") << threads << ": " << code;
  }
}

// Hidden entries and target/ are searched when asked.
TEST_F(TreeHostileTest, HiddenAndTargetWhenAsked) {
  write("a.rs", "fn a() {}\n");
  write(".hidden.rs", "fn h() {}\n");
  write(".cargo/c.rs", "fn c() {}\n");
  write("target/debug/t.rs", "fn t() {}\n");
  write(".git/g.rs", "fn g() {}\n");
  EXPECT_EQ(files_of(tree_in(root_, "").out), Names{"a.rs"});
  EXPECT_EQ(files_of(tree_in(root_, "--hidden").out), (Names{".cargo/c.rs", ".hidden.rs", "a.rs"}));
  EXPECT_EQ(files_of(tree_in(root_, "--no-ignore").out), (Names{"a.rs", "target/debug/t.rs"}));
}

}  // namespace
