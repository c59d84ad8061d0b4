// The filter's system-call sandbox.
//
// Once started, the filter only reads standard input, writes standard
// output and standard error, and maps and unmaps memory. `confine` makes
// that the whole of what the process can do: any other system call (opening
// a file, a socket, starting a program, tracing another process, ...) ends
// the process at once with status 101 and a diagnostic naming the call, so
// that a crafted source that found a flaw in the parser could still neither
// read a file nor reach the network. The list of allowed calls, and why each
// is needed, is in sandbox.cpp.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rscan::filter {

// Whether this build confines the filter (not the sanitizer builds, whose
// runtimes open files, start threads and trace the process).
bool sandbox_enabled();

// Forbids every system call but the allowed ones for the rest of the
// process's life, after setting PR_SET_NO_NEW_PRIVS. Returns false with a
// message when the kernel refused. A kernel built without seccomp is not a
// refusal: the process then runs unconfined, as it must.
bool confine(std::string& error);

// The BPF program `confine` loads (built with rscan, for its architecture),
// `self` being the pid it lets tgkill signal.
void sandbox_program(std::uint32_t self, std::vector<sock_filter>& out);

}  // namespace rscan::filter
