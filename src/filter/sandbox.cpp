// The system-call filter of the sandbox (sandbox.h). Its rules are in
// program/sandbox_rules.h; the build turns them into the BPF program this
// file loads (make_sandbox_program.cpp).
//
// Allowed, each only as the filter uses it:
//   read            from standard input (descriptor 0): the requests;
//   write, writev   to standard output and standard error (1, 2): the
//                   replies, a reply handed over in pieces, the diagnostics;
//   mmap, mprotect  never with PROT_EXEC: the request-sized buffers, the
//                   tree's arena, the parse stack and its guard page, and
//                   malloc's large blocks;
//   mremap, munmap, madvise, brk
//                   growing those buffers, handing memory back, malloc's heap;
//   prlimit64       reading (never setting) the process's own limits: the
//                   buffers are sized to an address-space limit;
//   rt_sigprocmask  switching to the parse stack (the C library's context
//                   calls save and restore the signal mask), and abort();
//   getpid, gettid, tgkill (SIGABRT to itself only)
//                   abort() after memory has run out;
//   futex           waking (never waiting), as pthread_once does when a
//                   first use of something in the C or C++ runtime has set
//                   it up (the unwinder, at the first exception);
//   exit_group, exit
//                   the end of the process.
// Any other call is trapped: the SIGSYS handler writes
// "rscan: sandbox: forbidden system call NAME (NUMBER)" and ends the process
// with status 101, without the call having been made.
#include "filter/sandbox.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "filter/sandbox_program.h"
#include "filter/syscall_names.h"

namespace rscan::filter {

namespace {

constexpr int failure_status = 101;

// Appends `text` to `out` at `length`, within `capacity`.
void append(char* out, size_t& length, size_t capacity, const char* text) {
  while (*text != '\0' && length < capacity) out[length++] = *text++;
}

// The SIGSYS handler: only write and _exit, both allowed, and no memory
// allocated, since the trapped call may have come from anywhere.
void on_forbidden_call(int, siginfo_t* info, void*) {
  char text[128];
  size_t length = 0;
  append(text, length, sizeof text, "rscan: sandbox: forbidden system call ");
  const long number = info->si_syscall;
  for (const SyscallName& entry : syscall_names) {
    if (entry.number == number) {
      append(text, length, sizeof text, entry.name);
      append(text, length, sizeof text, " ");
      break;
    }
  }
  char digits[24];
  size_t count = 0;
  unsigned long n = number < 0 ? 0 : static_cast<unsigned long>(number);
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  append(text, length, sizeof text, "(");
  while (count > 0 && length < sizeof text) text[length++] = digits[--count];
  append(text, length, sizeof text, ")\n");
  [[maybe_unused]] const ssize_t written = write(2, text, length);
  _exit(failure_status);
}

// The architecture this build's code runs as, in the kernel's terms: the
// generated program must admit this one and no other.
constexpr std::uint32_t build_arch() {
#if defined(__x86_64__) && defined(__LP64__)
  return AUDIT_ARCH_X86_64;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
  return AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
  return AUDIT_ARCH_I386;
#elif defined(__arm__) && !defined(__ARMEB__)
  return AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
  return AUDIT_ARCH_S390X;
#elif defined(__riscv) && __riscv_xlen == 64
  return AUDIT_ARCH_RISCV64;
#else
  // Elsewhere the program's own check of the architecture stands alone.
  return generated::kArch;
#endif
}
static_assert(generated::kArch == build_arch(),
              "the sandbox's program was generated for another architecture than this build's");

constexpr std::size_t kProgramSize = sizeof generated::kProgram / sizeof generated::kProgram[0];
static_assert(kProgramSize <= BPF_MAXINSNS);

// The program with `self` as the pid tgkill may signal.
void make_program(std::uint32_t self, sock_filter (&program)[kProgramSize]) {
  for (std::size_t i = 0; i < kProgramSize; ++i) program[i] = generated::kProgram[i];
  program[generated::kSelfSlot].k = self;
}

}  // namespace

bool sandbox_enabled() {
#if defined(RSCAN_NO_SANDBOX)
  return false;
#else
  return true;
#endif
}

bool confine(std::string& error) {
  if (!sandbox_enabled()) return true;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
    return false;
  }

  struct sigaction action {};
  action.sa_sigaction = on_forbidden_call;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSYS, &action, nullptr) != 0) {
    error = std::string("SIGSYS handler: ") + std::strerror(errno);
    return false;
  }
  sigset_t sigsys;
  sigemptyset(&sigsys);
  sigaddset(&sigsys, SIGSYS);
  sigprocmask(SIG_UNBLOCK, &sigsys, nullptr);

  sock_filter program[kProgramSize];
  make_program(static_cast<std::uint32_t>(getpid()), program);
  sock_fprog code{};
  code.len = static_cast<unsigned short>(kProgramSize);
  code.filter = program;
  // Without the seccomp() system call (Linux before 3.17, a kernel built
  // without seccomp filters, or valgrind, which does not know the call)
  // there is nothing to confine with. prctl(PR_SET_SECCOMP) is no way out:
  // under valgrind it would confine valgrind itself.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &code) != 0) {
    if (errno == ENOSYS || errno == EINVAL) return true;
    error = std::string("loading the system-call filter: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void sandbox_program(std::uint32_t self, std::vector<sock_filter>& out) {
  sock_filter program[kProgramSize];
  make_program(self, program);
  out.assign(program, program + kProgramSize);
}

}  // namespace rscan::filter
