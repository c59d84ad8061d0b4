// Golden files at the process boundary. Each tests/golden/ok/NAME.rs is sent
// to the rscan binary (RSCAN_BINARY) as one request, with the ranges of
// NAME.excluded (a JSON array such as [[5,7]]) or none; its stdout must be
// exactly NAME.reply and its status 0. Each tests/golden/fail/NAME.rs must
// end rscan with status 101, nothing on stdout and one line on stderr.
//
// With RSCAN_UPDATE_GOLDEN=1 the .reply files are rewritten from rscan's
// output instead of compared; review the difference before committing it.
// The update refuses to start without an executable RSCAN_BINARY, and writes
// nothing unless every source got a whole reply (status 0, one line, nothing
// on stderr); each file is written beside itself and renamed into place, so
// a reply file is always either the old one or a whole new one.
// RSCAN_GOLDEN_DIR, when set, names another golden tree (the update's own
// test works on a copy).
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
#include <system_error>
#include <utility>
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

// Writes `content` to a new file beside `path` and renames it over `path`,
// so that a reader (or a run cut short) never sees a partial file.
bool replace_file(const fs::path& path, const std::string& content) {
  fs::path temp = path;
  temp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
  return !ec;
}

fs::path golden_dir() {
  const char* dir = std::getenv("RSCAN_GOLDEN_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : golden::dir;
}

bool update_mode() {
  const char* update = std::getenv("RSCAN_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

// The rscan binary to run, or an empty string (and a failure saying why)
// when RSCAN_BINARY names no executable file.
std::string rscan_binary() {
  const char* binary = std::getenv("RSCAN_BINARY");
  if (binary == nullptr || *binary == '\0') {
    ADD_FAILURE() << "RSCAN_BINARY is not set: set it to the rscan binary to run (build-dev/rscan)";
    return {};
  }
  std::error_code ec;
  if (!fs::is_regular_file(binary, ec) || access(binary, X_OK) != 0) {
    ADD_FAILURE() << "RSCAN_BINARY=" << binary << " is not an executable file";
    return {};
  }
  return binary;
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
Outcome run_rscan(const std::string& binary_path, const std::string& input) {
  Outcome outcome;
  const char* binary = binary_path.c_str();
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

// A reply fit to be a golden file: one whole line.
bool whole_reply(const Outcome& got) {
  return got.status == 0 && got.err.empty() && !got.out.empty() && got.out.back() == '\n' &&
         std::count(got.out.begin(), got.out.end(), '\n') == 1;
}

TEST(Golden, Accepted) {
  const bool update = update_mode();
  const std::string binary = rscan_binary();
  ASSERT_FALSE(binary.empty()) << (update ? "the golden files were left as they were" : "");
  std::vector<fs::path> sources = golden::sources("ok", golden_dir());
  ASSERT_FALSE(sources.empty());
  // In the update mode, every reply is gathered first and written only when
  // all of them are whole.
  std::vector<std::pair<fs::path, std::string>> updates;
  bool all_whole = true;
  for (const fs::path& rs : sources) {
    SCOPED_TRACE(rs.filename().string());
    fs::path excluded_file = fs::path(rs).replace_extension(".excluded");
    std::string excluded = fs::exists(excluded_file) ? trim_end(read_file(excluded_file)) : "[]";
    std::string request = "{\"excluded\":" + excluded + ",\"source\":" + json_string(read_file(rs)) + "}\n";
    Outcome got = run_rscan(binary, request);
    EXPECT_EQ(got.status, 0) << got.err;
    fs::path reply_file = fs::path(rs).replace_extension(".reply");
    if (update) {
      if (!whole_reply(got)) {
        ADD_FAILURE() << "no whole reply line (status " << got.status << ", " << got.out.size()
                      << " bytes on stdout, stderr: " << got.err << ")";
        all_whole = false;
      } else if (!fs::exists(reply_file) || read_file(reply_file) != got.out) {
        updates.emplace_back(reply_file, std::move(got.out));
      }
      continue;
    }
    ASSERT_TRUE(fs::exists(reply_file));
    EXPECT_EQ(got.out, read_file(reply_file));
    EXPECT_EQ(got.err, "");
  }
  if (!update) return;
  ASSERT_TRUE(all_whole) << "some source got no whole reply: the golden files were left as they were";
  for (const auto& [path, reply] : updates) {
    EXPECT_TRUE(replace_file(path, reply)) << "cannot write " << path;
  }
  std::printf("RSCAN_UPDATE_GOLDEN: %zu of %zu reply files rewritten\n", updates.size(), sources.size());
}

TEST(Golden, Rejected) {
  const std::string binary = rscan_binary();
  ASSERT_FALSE(binary.empty());
  std::vector<fs::path> sources = golden::sources("fail", golden_dir());
  ASSERT_FALSE(sources.empty());
  for (const fs::path& rs : sources) {
    SCOPED_TRACE(rs.filename().string());
    Outcome got = run_rscan(binary, "{\"excluded\":[],\"source\":" + json_string(read_file(rs)) + "}\n");
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "");
    ASSERT_FALSE(got.err.empty());
    EXPECT_EQ(got.err.back(), '\n');
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  }
}

}  // namespace
