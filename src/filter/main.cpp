// rscan: reads one JSON request per line on standard input, scans the Rust
// source it carries and writes one JSON reply per line on standard output.
// The end of input ends the process with status 0; a failing step writes one
// diagnostic to standard error and ends it with status 101 (and, when the
// first line is not JSON at all, a hint that rscan-tree scans files).
// `rscan --version` and `rscan --help` print their text and end with status
// 0 without reading standard input; any other arguments end it with status
// 2 and a line saying what rscan reads.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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
// An argument the filter does not take.
constexpr int usage_status = 2;

// Appends `message` to `text`, line breaks made spaces.
void append_one_line(std::string& text, std::string_view message) {
  for (char c : message) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

// Writes "rscan: STEP: MESSAGE" as one line on standard error, and `hint`
// as a line after it when there is one, and returns the failure status.
int fail(std::string_view step, std::string_view message, std::string_view hint = {}) {
  std::string text = "rscan: ";
  text.append(step);
  text.append(": ");
  append_one_line(text, message);
  text.push_back('\n');
  text.append(hint);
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

// Said after the diagnostic when the first line cannot be a request, as
// when a Rust file is given to rscan on its standard input.
constexpr std::string_view not_json_hint =
    "rscan: hint: rscan reads JSON requests, one a line (rscan --help); to scan Rust files, run rscan-tree FILE...\n";

// Whether `line`, after blanks, begins as a JSON value may: an object, an
// array, a string, a number, or the whole word true, false or null.
bool begins_like_json(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return true;
  line.remove_prefix(start);
  if (std::string_view("{[\"-0123456789").find(line[0]) != std::string_view::npos) return true;
  return line.starts_with("true") || line.starts_with("false") || line.starts_with("null");
}

// Waits until standard input has something to read or is closed; true
// when it was closed with nothing in it.
bool input_is_empty_and_closed() {
  pollfd input{0, POLLIN, 0};
  int ready;
  do {
    ready = poll(&input, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (input.revents & POLLHUP) != 0 && (input.revents & (POLLIN | POLLERR | POLLNVAL)) == 0;
}

// Ends the run with `status`. The process ends at once, without running
// destructors: they would only hand back, one call each, memory the kernel
// takes back whole at the exit (about 15 us of a short run). Builds without
// the sandbox (the sanitizers' leak check, a profile to write) have work
// to do at exit, and return.
int end_run(int status) {
  if (rscan::filter::sandbox_enabled()) _exit(status);
  return status;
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

  // A peer that closes standard input without sending anything (a pipe
  // with nothing in it, its writer gone) gets the end of the run at once:
  // no byte will be read, so there is nothing to confine. Anything else
  // (data, a file, a terminal, an error) goes on to the sandbox, which is
  // in place before a byte of input is looked at.
  if (input_is_empty_and_closed()) return end_run(0);

  // The first exception of a process sets up the unwinder (through
  // pthread_once, which may map memory and open files): done here, before
  // the sandbox forbids that, so that a first request that fails in the
  // parser still gets its diagnostic.
  if (!first_exception_caught()) return end_run(fail("starting", "an exception was not caught"));
  if (!rscan::filter::confine(error)) return end_run(fail("confining the process", error));

  bool first_line = true;
  for (;;) {
    std::optional<std::span<char>> line;
    if (rscan::Status read = reader.read_line(line); !read.ok()) {
      return end_run(fail("reading standard input", read.message()));
    }
    if (!line) break;

    // Whether to add the hint, should the first line not decode, is judged
    // before the decoding writes over the line.
    const bool hint = first_line && !begins_like_json(std::string_view(line->data(), line->size()));
    first_line = false;
    // The source is decoded over the line itself: no copy of it is made.
    const rscan::DecodeResult decoded = rscan::decode_request_in_place(*line, request);
    if (!decoded.ok()) return end_run(fail(step_name(decoded.step()), decoded.message(), hint ? not_json_hint : ""));

    if (!rscan::scan_source_text(request.source, request.excluded, lists, error)) {
      return end_run(fail("parsing the source", error));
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
      return end_run(fail("writing the reply", written.message()));
    }
  }
  if (rscan::Status flushed = writer.flush(); !flushed.ok()) {
    return end_run(fail("writing the reply", flushed.message()));
  }
  return end_run(0);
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
error; 2 for any argument but --version and --help.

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
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--version") return print("rscan " RSCAN_VERSION_STRING "\n");
    if (option == "--help") return print(help_text);
  }
  // The filter takes no other arguments: one given is most likely a file
  // meant to be scanned, which rscan-tree does.
  if (argc > 1) {
    const std::string_view first = argv[1];
    std::string text = "rscan: unexpected argument '";
    append_one_line(text, first == "--version" || first == "--help" ? argv[2] : argv[1]);
    text.append(
        "': rscan reads JSON requests on standard input (rscan --help); to scan files, run rscan-tree FILE...\n");
    rscan::LineWriter diagnostics(2, text.size() + 1);
    [[maybe_unused]] const rscan::Status written = diagnostics.write(text);
    return usage_status;
  }
  return serve();
}
