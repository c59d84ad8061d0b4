// The system-call filter of the sandbox (sandbox.h), built with libseccomp.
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

#include <linux/futex.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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

// One allowed call, with up to two conditions on its arguments.
struct Rule {
  int call;
  unsigned count;
  scmp_arg_cmp args[2];
};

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

  const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
  const scmp_arg_cmp no_exec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
  const Rule rules[] = {
      {SCMP_SYS(read), 1, {SCMP_A0(SCMP_CMP_EQ, 0)}},
      {SCMP_SYS(write), 1, {SCMP_A0(SCMP_CMP_EQ, 1)}},
      {SCMP_SYS(write), 1, {SCMP_A0(SCMP_CMP_EQ, 2)}},
      {SCMP_SYS(writev), 1, {SCMP_A0(SCMP_CMP_EQ, 1)}},
      {SCMP_SYS(writev), 1, {SCMP_A0(SCMP_CMP_EQ, 2)}},
      {SCMP_SYS(mmap), 1, {no_exec}},
      {SCMP_SYS(mprotect), 1, {no_exec}},
      {SCMP_SYS(mremap), 0, {}},
      {SCMP_SYS(munmap), 0, {}},
      {SCMP_SYS(madvise), 0, {}},
      {SCMP_SYS(brk), 0, {}},
      {SCMP_SYS(prlimit64), 2, {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)}},
      {SCMP_SYS(getrlimit), 0, {}},
      {SCMP_SYS(rt_sigprocmask), 0, {}},
      {SCMP_SYS(getpid), 0, {}},
      {SCMP_SYS(gettid), 0, {}},
      {SCMP_SYS(tgkill), 2, {SCMP_A0(SCMP_CMP_EQ, self), SCMP_A2(SCMP_CMP_EQ, SIGABRT)}},
      {SCMP_SYS(futex), 1, {SCMP_A1(SCMP_CMP_EQ, FUTEX_WAKE | FUTEX_PRIVATE_FLAG)}},
      {SCMP_SYS(exit_group), 0, {}},
      {SCMP_SYS(exit), 0, {}},
  };

  // Without the seccomp() system call (Linux before 3.17, a kernel built
  // without it, or valgrind, which does not know it) there is nothing to
  // confine with. The library would fall back on prctl(), which under
  // valgrind confines valgrind itself.
  unsigned int trap = SECCOMP_RET_TRAP;
  if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &trap) != 0 && (errno == ENOSYS || errno == EINVAL)) {
    return true;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
  if (filter == nullptr) {
    error = "seccomp_init failed";
    return false;
  }
  // The kernel's own error numbers, rather than -ECANCELED, from a failed load.
  int status = seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
  for (const Rule& rule : rules) {
    if (status != 0) break;
    // A call the architecture does not have (getrlimit on some) is left out.
    if (rule.call < 0) continue;
    status = seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, rule.call, rule.count, rule.args);
  }
  if (status != 0) {
    seccomp_release(filter);
    error = std::string("building the system-call filter: ") + std::strerror(-status);
    return false;
  }
  status = seccomp_load(filter);
  seccomp_release(filter);
  // A kernel built without seccomp filters: there is nothing to confine with.
  if (status == -ENOSYS || status == -EINVAL) return true;
  if (status != 0) {
    error = std::string("loading the system-call filter: ") + std::strerror(-status);
    return false;
  }
  return true;
}

}  // namespace rscan::filter
