// Runs the rscan binary (found through RSCAN_BINARY) with pipes on its
// standard streams, as a build tool would, for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace e2e {

using Clock = std::chrono::steady_clock;

// A request with no excluded lines; `json_source` is already escaped for JSON.
inline std::string request(const std::string& json_source) {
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
  // When not 0, the size limit of its main thread's stack, in bytes.
  rlim_t stack_limit = 0;
  // A process still running this long after it started is killed.
  std::chrono::seconds time_limit{60};
  // Up to two command-line arguments (null for none).
  const char* arguments[2] = {nullptr, nullptr};
};

// One rscan process with pipes on its standard streams.
class Process {
 public:
  explicit Process(Options options = {}) : deadline_(Clock::now() + options.time_limit) {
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
      if (options.stack_limit != 0) {
        const rlimit limit{options.stack_limit, options.stack_limit};
        setrlimit(RLIMIT_STACK, &limit);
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
      char* argv[] = {const_cast<char*>(binary), const_cast<char*>(options.arguments[0]),
                      const_cast<char*>(options.arguments[0] ? options.arguments[1] : nullptr), nullptr};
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

  pid_t pid() const { return pid_; }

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
  Clock::time_point deadline_;
};

inline Outcome run_rscan(const std::string& input, Options options = {}) { return Process(options).run(input); }

}  // namespace e2e
