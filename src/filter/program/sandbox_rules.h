// The rules of the filter's system-call sandbox, in libseccomp's terms.
//
// They are turned into a BPF program when rscan is built
// (make_sandbox_program.cpp), so that the filter itself neither links
// libseccomp nor builds the program at each start; the sandbox test builds
// them again with libseccomp and compares. Why each call is allowed is said
// at the top of ../sandbox.cpp.
#pragma once

#include <linux/futex.h>
#include <seccomp.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdint>

namespace rscan::filter {

// A pid no process has (pid_max is at most 2^22): the value the program
// compares tgkill's first argument with until the filter puts its own pid
// there.
constexpr std::uint32_t kSelfPlaceholder = 0x7b5c3a19;

// Adds the allowed calls to `filter` (made with seccomp_init(SCMP_ACT_TRAP)),
// `self` being the pid tgkill may signal, and asks for the calls to be
// sorted as a binary tree: the kernel, when it loads the program, runs it
// for every system call number (to cache the ones always allowed), and a
// tree takes that from about 90 to 55 us. Returns 0 or libseccomp's
// negative error number.
inline int add_sandbox_rules(scmp_filter_ctx filter, std::uint32_t self) {
  if (int status = seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2); status != 0) return status;
  // One condition on argument `index` (libseccomp's SCMP_A0 ... macros are
  // C compound literals).
  constexpr auto arg = [](unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{index, op, a, b};
  };
  struct Rule {
    int call;
    unsigned count;
    scmp_arg_cmp args[2];
  };
  const scmp_arg_cmp no_exec = arg(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
  const Rule rules[] = {
      {SCMP_SYS(read), 1, {arg(0, SCMP_CMP_EQ, 0)}},
      {SCMP_SYS(write), 1, {arg(0, SCMP_CMP_EQ, 1)}},
      {SCMP_SYS(write), 1, {arg(0, SCMP_CMP_EQ, 2)}},
      {SCMP_SYS(writev), 1, {arg(0, SCMP_CMP_EQ, 1)}},
      {SCMP_SYS(writev), 1, {arg(0, SCMP_CMP_EQ, 2)}},
      {SCMP_SYS(mmap), 1, {no_exec}},
      {SCMP_SYS(mprotect), 1, {no_exec}},
      {SCMP_SYS(mremap), 0, {}},
      {SCMP_SYS(munmap), 0, {}},
      {SCMP_SYS(madvise), 0, {}},
      {SCMP_SYS(brk), 0, {}},
      {SCMP_SYS(prlimit64), 2, {arg(0, SCMP_CMP_EQ, 0), arg(2, SCMP_CMP_EQ, 0)}},
      {SCMP_SYS(getrlimit), 0, {}},
      {SCMP_SYS(rt_sigprocmask), 0, {}},
      {SCMP_SYS(getpid), 0, {}},
      {SCMP_SYS(gettid), 0, {}},
      {SCMP_SYS(tgkill), 2, {arg(0, SCMP_CMP_EQ, self), arg(2, SCMP_CMP_EQ, SIGABRT)}},
      {SCMP_SYS(futex), 1, {arg(1, SCMP_CMP_EQ, FUTEX_WAKE | FUTEX_PRIVATE_FLAG)}},
      {SCMP_SYS(exit_group), 0, {}},
      {SCMP_SYS(exit), 0, {}},
  };
  for (const Rule& rule : rules) {
    // A call the architecture does not have (getrlimit on some) is left out.
    if (rule.call < 0) continue;
    if (int status = seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, rule.call, rule.count, rule.args); status != 0) {
      return status;
    }
  }
  return 0;
}

}  // namespace rscan::filter
