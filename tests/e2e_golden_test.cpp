// Golden files at the process boundary. Each tests/golden/ok/NAME.rs is sent
// to the rscan binary (RSCAN_BINARY) as one request, with the ranges of
// NAME.excluded (a JSON array such as [[5,7]]) or none; its stdout must be
// exactly NAME.reply and its status 0. Each tests/golden/fail/NAME.rs must
// end rscan with status 101, nothing on stdout and one line on stderr.
//
// With RSCAN_UPDATE_GOLDEN=1 the .reply files are rewritten from rscan's
// output instead of compared; review the difference before committing it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using golden::read_file;

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

using golden::json_string;

// Trailing line ends of a hand-written file, which are not part of its JSON.
std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs rscan with `input` on stdin; stdout and stderr go to files, so
// nothing can block however much either holds.
Outcome run_rscan(const std::string& input) {
  Outcome outcome;
  const char* binary = std::getenv("RSCAN_BINARY");
  if (binary == nullptr) {
    ADD_FAILURE() << "RSCAN_BINARY is not set";
    return outcome;
  }
  fs::path dir = fs::temp_directory_path() / ("rscan_golden_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path in = dir / "in", out = dir / "out", err = dir / "err";
  write_file(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(binary), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, binary, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return outcome;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  fs::remove_all(dir);
  return outcome;
}

TEST(Golden, Accepted) {
  const bool update =
      std::getenv("RSCAN_UPDATE_GOLDEN") != nullptr && std::string(std::getenv("RSCAN_UPDATE_GOLDEN")) == "1";
  std::vector<fs::path> sources = golden::sources("ok");
  ASSERT_FALSE(sources.empty());
  for (const fs::path& rs : sources) {
    SCOPED_TRACE(rs.filename().string());
    fs::path excluded_file = fs::path(rs).replace_extension(".excluded");
    std::string excluded = fs::exists(excluded_file) ? trim_end(read_file(excluded_file)) : "[]";
    std::string request = "{\"excluded\":" + excluded + ",\"source\":" + json_string(read_file(rs)) + "}\n";
    Outcome got = run_rscan(request);
    EXPECT_EQ(got.status, 0) << got.err;
    fs::path reply_file = fs::path(rs).replace_extension(".reply");
    if (update) {
      write_file(reply_file, got.out);
      continue;
    }
    ASSERT_TRUE(fs::exists(reply_file));
    EXPECT_EQ(got.out, read_file(reply_file));
    EXPECT_EQ(got.err, "");
  }
}

TEST(Golden, Rejected) {
  std::vector<fs::path> sources = golden::sources("fail");
  ASSERT_FALSE(sources.empty());
  for (const fs::path& rs : sources) {
    SCOPED_TRACE(rs.filename().string());
    Outcome got = run_rscan("{\"excluded\":[],\"source\":" + json_string(read_file(rs)) + "}\n");
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "");
    ASSERT_FALSE(got.err.empty());
    EXPECT_EQ(got.err.back(), '\n');
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  }
}

}  // namespace
