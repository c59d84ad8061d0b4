// rscan: reads one JSON request per line on standard input, scans the Rust
// source it carries and writes one JSON reply per line on standard output.
// The end of input ends the process with status 0; a failing step writes one
// diagnostic to standard error and ends it with status 101. `rscan --version`
// and `rscan --help` print their text and end with status 0 without reading
// standard input; any other arguments are ignored.
#include <unistd.h>

#include <csignal>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "filter/sandbox.h"
#include "rscan/version.h"
#include "scan/scan.h"
#include "wire/json.h"
#include "wire/lines.h"

namespace {

constexpr int failure_status = 101;

// Writes "rscan: STEP: MESSAGE" as one line on standard error and returns
// the failure status.
int fail(std::string_view step, std::string_view message) {
  std::string text = "rscan: ";
  text.append(step);
  text.append(": ");
  for (char c : message) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  text.push_back('\n');
  rscan::LineWriter diagnostics(2, text.size() + 1);
  // Nothing more can be done if standard error cannot be written.
  [[maybe_unused]] const rscan::Status written = diagnostics.write(text);
  return failure_status;
}

std::string_view step_name(rscan::DecodeStep step) {
  switch (step) {
    case rscan::DecodeStep::json:
      return "decoding the request";
    case rscan::DecodeStep::excluded:
      return "decoding \"excluded\"";
    case rscan::DecodeStep::source:
      return "decoding \"source\"";
  }
  return "decoding the request";
}

// Throws and catches one exception.
[[gnu::noinline]] void throw_one() { throw std::runtime_error("unwinder set up"); }
[[gnu::noinline]] bool first_exception_caught() {
  try {
    throw_one();
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

int serve() {
  rscan::LineReader reader(0);
  rscan::LineWriter writer(1);
  rscan::RequestView request;
  // The walk writes the reply's lists as JSON text here; the reply is
  // those lists between their keys, handed to the system as pieces in one
  // call, so it is never assembled or copied as a whole.
  rscan::ScanText lists;
  std::string error;

  // The first exception of a process sets up the unwinder (through
  // pthread_once, which may map memory and open files): done here, before
  // the sandbox forbids that, so that a first request that fails in the
  // parser still gets its diagnostic.
  if (!first_exception_caught()) return fail("starting", "an exception was not caught");
  if (!rscan::filter::confine(error)) return fail("confining the process", error);

  for (;;) {
    std::optional<std::span<char>> line;
    if (rscan::Status read = reader.read_line(line); !read.ok()) {
      return fail("reading standard input", read.message());
    }
    if (!line) break;

    // The source is decoded over the line itself: no copy of it is made.
    const rscan::DecodeResult decoded = rscan::decode_request_in_place(*line, request);
    if (!decoded.ok()) return fail(step_name(decoded.step()), decoded.message());

    if (!rscan::scan_source_text(request.source, request.excluded, lists, error)) {
      return fail("parsing the source", error);
    }

    const std::string_view pieces[] = {
        "{\"definitions\":[",
        lists.definitions.view(),
        "],\"imports\":[",
        lists.imports.view(),
        "],\"paths\":[",
        lists.paths.view(),
        "]}\n",
    };
    if (rscan::Status written = writer.write_line(pieces); !written.ok()) {
      return fail("writing the reply", written.message());
    }
  }
  if (rscan::Status flushed = writer.flush(); !flushed.ok()) return fail("writing the reply", flushed.message());
  return 0;
}

constexpr std::string_view help_text = R"(Usage: rscan
       rscan --version | --help

rscan reads one JSON request per line on standard input and writes one JSON
reply per line on standard output, each as soon as it is complete. A request
carries one whole Rust source file and line ranges to leave out; the reply
lists the names the file's items define, the names its `use` declarations
import, and the paths it mentions with the line each begins on.

Example (lines 5 to 7 left out):
  printf '%s\n' '{"excluded":[[5,7]],"source":"use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct Hidden {\n    inner: Vec<u8>,\n}\n"}' | rscan
  {"definitions":["main"],"imports":[["fmt","std::fmt"]],"paths":[[3,"fmt::foo"]]}

Exit status: 0 at the end of input; 101 after a malformed request, a source
that is not Rust, or a failed read or write, with one diagnostic on standard
error.

Sandbox: before the first request, rscan confines itself with a seccomp
filter. It may then only read standard input, write standard output and
error, take and hand back memory (never executable), read its own limits,
abort and exit; any other system call ends it with status 101 and
a diagnostic naming the call.

Memory: under an address-space limit (ulimit -v) rscan reserves only what
each request needs; a source nested deeper than the room left is refused as
"nesting too deep".

To scan files and directory trees directly: rscan-tree PATH... (man rscan-tree)
Full documentation: man rscan
)";

// Writes the text asked for by `--version` or `--help`.
int print(std::string_view text) {
  rscan::LineWriter out(1);
  rscan::Status written = out.write(text);
  if (written.ok()) written = out.flush();
  return written.ok() ? 0 : fail("writing standard output", written.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (!rscan::open_standard_streams()) return failure_status;
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1) {
    const std::string_view option = argv[1];
    if (option == "--version") return print("rscan " RSCAN_VERSION_STRING "\n");
    if (option == "--help") return print(help_text);
  }
  return serve();
}
