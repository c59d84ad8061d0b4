// The filter's system-call sandbox: a process confined by it may still do
// what the filter does, and any other call ends it at once with status 101
// and one diagnostic naming the call; the rscan binary confines itself
// before it answers. The program it loads, built with rscan, is libseccomp's
// own for the same rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_process.h"
#include "filter/program/sandbox_rules.h"
#include "filter/sandbox.h"

namespace {

struct Ended {
  int status = -1;
  std::string err;
};

// Runs `body` in a child process confined by the sandbox; its standard
// error is collected. The child ends with status 0 if `body` returns.
Ended run_confined(void (*body)()) {
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    std::string error;
    if (!rscan::filter::confine(error)) _exit(90);
    body();
    _exit(0);
  }
  close(err[1]);
  Ended ended;
  char chunk[4096];
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) ended.err.append(chunk, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

class SandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!rscan::filter::sandbox_enabled()) GTEST_SKIP() << "this build leaves the filter unconfined";
  }
};

// What the filter does once confined: read standard input, write its
// streams, map, grow, protect and hand back memory, read its limits, abort.
TEST_F(SandboxTest, AllowsWhatTheFilterDoes) {
  const Ended ended = run_confined([] {
    char byte;
    if (read(0, &byte, 0) != 0) _exit(1);
    if (write(2, "ok\n", 3) != 3) _exit(2);
    void* p = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) _exit(3);
    p = mremap(p, 1 << 20, 8 << 20, MREMAP_MAYMOVE);
    if (p == MAP_FAILED || mprotect(p, 4096, PROT_NONE) != 0) _exit(4);
    if (madvise(static_cast<char*>(p) + 4096, 4096, MADV_DONTNEED) != 0 || munmap(p, 8 << 20) != 0) _exit(5);
    std::string grown(64 << 20, 'x');
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(6);
  });
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "ok\n");

  const Ended aborted = run_confined([] { std::abort(); });
  EXPECT_EQ(aborted.status, 128 + SIGABRT);
  EXPECT_EQ(aborted.err, "");
}

// Each call made after confinement ends the process before it takes effect.
TEST_F(SandboxTest, EndsTheProcessAtAnyOtherCall) {
  const struct {
    const char* call;
    void (*body)();
  } cases[] = {
      {"openat", [] { syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY); }},
      {"socket", [] { socket(AF_INET, SOCK_STREAM, 0); }},
      {"execve", [] {
         char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
         execve("/bin/true", argv, nullptr);
       }},
      {"ptrace", [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
      {"clone", [] { syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }},
      // Allowed calls, but not as made here: another descriptor, executable
      // memory, another signal.
      {"write", [] { [[maybe_unused]] ssize_t n = write(0, "x", 1); }},
      {"read", [] {
         char byte;
         [[maybe_unused]] ssize_t n = read(2, &byte, 1);
       }},
      {"mmap", [] { mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }},
      {"tgkill", [] { syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGKILL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const Ended ended = run_confined(c.body);
    EXPECT_EQ(ended.status, 101);
    const std::string expected = "rscan: sandbox: forbidden system call " + std::string(c.call) + " (";
    EXPECT_EQ(ended.err.rfind(expected, 0), 0u) << ended.err;
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
  }
}

// The program built with rscan, given a pid, is the one libseccomp makes of
// the rules with that pid, instruction for instruction, architecture check
// included; so the pid goes where libseccomp compares it.
TEST(SandboxProgramTest, IsLibseccompsProgramForTheRules) {
  for (std::uint32_t self : {std::uint32_t{1}, static_cast<std::uint32_t>(getpid()), std::uint32_t{4194303}}) {
    SCOPED_TRACE(self);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(rscan::filter::add_sandbox_rules(filter, self), 0);
    std::FILE* bpf = std::tmpfile();
    ASSERT_NE(bpf, nullptr);
    ASSERT_EQ(seccomp_export_bpf(filter, fileno(bpf)), 0);
    seccomp_release(filter);
    std::rewind(bpf);
    std::vector<sock_filter> expected;
    for (sock_filter insn; std::fread(&insn, sizeof insn, 1, bpf) == 1;) expected.push_back(insn);
    std::fclose(bpf);

    std::vector<sock_filter> built;
    rscan::filter::sandbox_program(self, built);
    ASSERT_EQ(built.size(), expected.size());
    for (size_t i = 0; i < built.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(built[i].code, expected[i].code);
      EXPECT_EQ(built[i].jt, expected[i].jt);
      EXPECT_EQ(built[i].jf, expected[i].jf);
      EXPECT_EQ(built[i].k, expected[i].k);
    }
    // The first instructions load the architecture and leave at any other.
    ASSERT_GE(built.size(), 2u);
    EXPECT_EQ(built[0].code, BPF_LD | BPF_W | BPF_ABS);
    EXPECT_EQ(built[0].k, offsetof(seccomp_data, arch));
    EXPECT_EQ(built[1].code, BPF_JMP | BPF_JEQ | BPF_K);
    EXPECT_EQ(built[1].k, seccomp_arch_native());
  }
}

// The rscan binary is confined by the time it answers its first request,
// sent at once or after it has been waiting for input.
TEST_F(SandboxTest, TheFilterIsConfinedWhileItServes) {
  for (int wait_ms : {0, 200}) {
    SCOPED_TRACE(wait_ms);
    e2e::Process process;
    usleep(static_cast<useconds_t>(wait_ms) * 1000);
    process.send(e2e::request("fn f() {}"));
    EXPECT_EQ(process.receive_line(), R"({"definitions":["f"],"imports":[],"paths":[]})");
    std::ifstream status_file("/proc/" + std::to_string(process.pid()) + "/status");
    std::stringstream status;
    status << status_file.rdbuf();
    // Mode 2 is a system-call filter.
    EXPECT_NE(status.str().find("\nSeccomp:\t2\n"), std::string::npos) << status.str();
    EXPECT_NE(status.str().find("\nNoNewPrivs:\t1\n"), std::string::npos) << status.str();
  }
}

}  // namespace
