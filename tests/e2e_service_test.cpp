// The rscan binary (found through RSCAN_BINARY) as a build tool sees it:
// request lines on a pipe in, reply lines, a diagnostic and a status out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// No test may take longer than this; a process still running then is killed.
constexpr std::chrono::seconds time_limit{60};

const std::string empty_reply = R"({"definitions":[],"imports":[],"paths":[]})";

std::string request(const std::string& json_source) {
  return R"({"excluded":[],"source":")" + json_source + R"("})";
}

struct Outcome {
  std::string out;
  std::string err;
  // The exit status, or 128 + the signal that ended the process.
  int status = -1;
};

struct Options {
  bool stdin_closed = false;
  bool stdout_closed = false;
  // Close our end of its standard output before it writes anything.
  bool stdout_reader_gone = false;
  // When not 0, the most address space the process may use, in bytes.
  rlim_t memory_limit = 0;
};

// One rscan process with pipes on its standard streams.
class Process {
 public:
  explicit Process(Options options = {}) {
    const char* binary = std::getenv("RSCAN_BINARY");
    if (binary == nullptr) {
      ADD_FAILURE() << "RSCAN_BINARY is not set";
      return;
    }
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec. No core files
      // from the processes that are meant to abort.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (options.memory_limit != 0) {
        const rlimit limit{options.memory_limit, options.memory_limit};
        setrlimit(RLIMIT_AS, &limit);
      }
      if (options.stdin_closed) {
        close(0);
      } else {
        dup2(in[0], 0);
      }
      if (options.stdout_closed) {
        close(1);
      } else {
        dup2(out[1], 1);
      }
      dup2(err[1], 2);
      char* argv[] = {const_cast<char*>(binary), nullptr};
      execv(binary, argv);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
    if (options.stdin_closed) close_fd(in_);
    if (options.stdout_reader_gone) close_fd(out_);
  }

  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }

  // Sends `input`, closes standard input and collects everything until the
  // process ends.
  Outcome run(const std::string& input) {
    size_t sent = 0;
    if (in_ >= 0) fcntl(in_, F_SETFL, O_NONBLOCK);
    while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
      if (in_ >= 0 && sent == input.size()) {
        close_fd(in_);
        continue;
      }
      pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (!wait_for(fds, 3)) return {};
      if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
        const ssize_t n = write(in_, input.data() + sent, input.size() - sent);
        // The process may stop reading early; the rest of the input is dropped.
        if (n < 0 && errno != EAGAIN) {
          close_fd(in_);
        } else if (n > 0) {
          sent += static_cast<size_t>(n);
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_some(out_, outcome_.out);
      if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) read_some(err_, outcome_.err);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome_;
  }

  // Sends `line` and its line feed, leaving standard input open.
  void send(const std::string& line) {
    const std::string data = line + "\n";
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = write(in_, data.data() + sent, data.size() - sent);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }

  // Waits for the next complete line of standard output.
  std::string receive_line() {
    for (;;) {
      const size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      pollfd fds[1] = {{out_, POLLIN, 0}};
      if (!wait_for(fds, 1)) return "<timed out>";
      if (read_some(out_, pending_) == 0) return "<end of output>";
    }
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // Polls until something is ready; false when the time limit has passed.
  bool wait_for(pollfd* fds, nfds_t count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0 || poll(fds, count, static_cast<int>(left)) <= 0) {
      ADD_FAILURE() << "rscan did not finish in time";
      return false;
    }
    return true;
  }

  // Appends what one read gives to `data`; at the end, closes `fd`.
  static size_t read_some(int& fd, std::string& data) {
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      close_fd(fd);
      return 0;
    }
    data.append(chunk, static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  Outcome outcome_;
  std::string pending_;
  Clock::time_point deadline_ = Clock::now() + time_limit;
};

Outcome run_rscan(const std::string& input, Options options = {}) { return Process(options).run(input); }

class ServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

struct Session {
  const char* name;
  std::string input;
  std::string out;
  int status;
  std::string err;
};

TEST_F(ServiceTest, AnswersLineByLineAndStopsAtTheFirstFailure) {
  const std::string ok = request("");
  const std::string reply = empty_reply + "\n";
  const Session sessions[] = {
      {"empty input", "", "", 0, ""},
      {"one request", ok + "\n", reply, 0, ""},
      {"no final line feed", ok + "\n" + ok, reply + reply, 0, ""},
      {"CRLF", ok + "\r\n" + ok + "\r\n", reply + reply, 0, ""},
      {"CR at the very end is whitespace", ok + "\r", reply, 0, ""},
      {"whitespace and comments only", request(" \\n\\t// a comment\\n/* block\\n */\\n") + "\n", reply, 0, ""},
      {"empty line", ok + "\n" + ok + "\n\n" + ok + "\n", reply + reply, 101,
       "rscan: decoding the request: line 1, column 1: expected a JSON value, found the end of the line\n"},
      {"blank line after the last request", ok + "\n\n", reply, 101,
       "rscan: decoding the request: line 1, column 1: expected a JSON value, found the end of the line\n"},
      {"two requests in one line", ok + "\n" + ok + " " + ok + "\n" + ok + "\n", reply, 101,
       "rscan: decoding the request: line 1, column 29: expected the end of the line after the JSON value\n"},
      {"not UTF-8 inside a string", ok + "\n" + request("// \xC3(") + "\n" + ok + "\n", reply, 101,
       "rscan: reading standard input: stream did not contain valid UTF-8\n"},
      {"not UTF-8 outside strings", "\xFF\n", "", 101, "rscan: reading standard input: stream did not contain valid UTF-8\n"},
      {"bad excluded", ok + "\n" + R"({"excluded":[[1,2,3]],"source":""})" + "\n", reply, 101,
       "rscan: decoding \"excluded\": expected an array of two unsigned integers, found an array of 3 elements\n"},
      {"missing source", R"({"excluded":[]})" "\n", "", 101, "rscan: decoding \"source\": missing or not a string\n"},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    const Outcome outcome = run_rscan(session.input);
    EXPECT_EQ(outcome.out, session.out);
    EXPECT_EQ(outcome.status, session.status);
    EXPECT_EQ(outcome.err, session.err);
  }
}

TEST_F(ServiceTest, RunsWithStandardStreamsClosedAtStart) {
  const std::string input = request("") + "\n" + request("// x") + "\n";
  const Outcome no_input = run_rscan(input, {.stdin_closed = true});
  EXPECT_EQ(no_input.status, 0);
  EXPECT_EQ(no_input.out, "");
  EXPECT_EQ(no_input.err, "");

  const Outcome no_output = run_rscan(input, {.stdout_closed = true});
  EXPECT_EQ(no_output.status, 0);
  EXPECT_EQ(no_output.err, "");
}

TEST_F(ServiceTest, FailsWithoutDyingWhenTheReaderIsGone) {
  const Outcome outcome = run_rscan(request("") + "\n", {.stdout_reader_gone = true});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "rscan: writing the reply: write to standard output failed: Broken pipe\n");
}

TEST_F(ServiceTest, ReportsRunningOutOfMemoryAndAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
  // With 256 MB of address space, a 200 MB line outgrows the input buffer.
  const Outcome outcome = run_rscan(std::string(200 << 20, ' '), {.memory_limit = 256 << 20});
  EXPECT_EQ(outcome.status, 128 + SIGABRT);
  const std::string prefix = "rscan: out of memory: failed to allocate ";
  const std::string suffix = " bytes\n";
  ASSERT_GT(outcome.err.size(), prefix.size() + suffix.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(0, prefix.size()), prefix);
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - suffix.size()), suffix);
  const std::string size = outcome.err.substr(prefix.size(), outcome.err.size() - prefix.size() - suffix.size());
  EXPECT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

TEST_F(ServiceTest, AnswersAMultiMegabyteRequestOnOneLine) {
  // An 8 MB block comment full of escaped quotes, backslashes and line feeds.
  std::string body;
  while (body.size() < 8'000'000) body += R"(let s = \"a \\\"quoted\\\" word\";\n    x \\ y;\n)";
  const Outcome outcome = run_rscan(request("/*\\n" + body + "*/\\n") + "\n" + request("") + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, empty_reply + "\n" + empty_reply + "\n");
}

TEST_F(ServiceTest, AnswersEachRequestBeforeTheNextIsSent) {
  Process process;
  for (int round = 0; round < 3; ++round) {
    process.send(request(round == 1 ? "// comment" : ""));
    EXPECT_EQ(process.receive_line(), empty_reply) << "round " << round;
  }
  // A last request without its line feed is answered at the end of input.
  const std::string line = request("");
  const Outcome outcome = process.run(line);
  EXPECT_EQ(outcome.out, empty_reply + "\n");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(ServiceTest, ReportsWhatTheSourceDefinesImportsAndMentions) {
  const std::string example =
      R"({"excluded":[[5,7]],"source":"use std::fmt;\nfn main() {\n    fmt::foo();\n}\n)"
      R"(struct Hidden {\n    inner: Vec<u8>,\n}\n"})";
  const Outcome outcome = run_rscan(example + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, R"({"definitions":["main"],"imports":[["fmt","std::fmt"]],"paths":[[3,"fmt::foo"]]})" "\n");
}

TEST_F(ServiceTest, StopsAtASourceThatDoesNotParse) {
  const std::string input = request("fn first() {}") + "\n" + request("fn broken( {\\n}\\n") + "\n" +
                            request("fn third() {}") + "\n";
  const Outcome outcome = run_rscan(input);
  EXPECT_EQ(outcome.out, R"({"definitions":["first"],"imports":[],"paths":[]})" "\n");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err.rfind("rscan: parsing the source: ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

TEST_F(ServiceTest, DeliversLongRepliesPromptlyToAWaitingPeer) {
  std::string source;
  std::string definitions;
  for (int i = 0; i < 20000; ++i) {
    source += "fn f" + std::to_string(i) + "() {}\\n";
    definitions += (i != 0 ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  }
  const std::string expected = R"({"definitions":[)" + definitions + R"(],"imports":[],"paths":[]})";
  Process process;
  for (int round = 0; round < 2; ++round) {
    process.send(request(source));
    // Compared whole: a mismatch would print hundreds of kilobytes.
    const std::string line = process.receive_line();
    EXPECT_TRUE(line == expected) << "round " << round << ": " << line.size() << " bytes, starting "
                                  << line.substr(0, 80);
  }
  EXPECT_EQ(process.run("").status, 0);
}

}  // namespace
