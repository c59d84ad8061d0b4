// rscan: reads one JSON request per line on standard input, scans the Rust
// source it carries and writes one JSON reply per line on standard output.
// The end of input ends the process with status 0; a failing step writes one
// diagnostic to standard error and ends it with status 101.
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "main_json.h"
#include "main_stream.h"
#include "scan/scan.h"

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

int serve() {
  rscan::LineReader reader(0);
  rscan::LineWriter writer(1);
  rscan::Request request;
  std::string reply_text;
  std::string error;
  for (;;) {
    std::optional<std::string_view> line;
    if (rscan::Status read = reader.read_line(line); !read.ok()) {
      return fail("reading standard input", read.message());
    }
    if (!line) break;

    const rscan::DecodeResult decoded = rscan::decode_request(*line, request);
    if (!decoded.ok()) return fail(step_name(decoded.step()), decoded.message());

    rscan::Scan scan;
    scan.excluded = std::move(request.excluded);
    if (!rscan::scan_source(request.source, scan, error)) return fail("parsing the source", error);

    const rscan::Reply reply{std::move(scan.definitions), std::move(scan.import_pairs), std::move(scan.paths)};
    reply_text.clear();
    rscan::encode_reply(reply, reply_text);
    reply_text.push_back('\n');
    if (rscan::Status written = writer.write(reply_text); !written.ok()) {
      return fail("writing the reply", written.message());
    }
  }
  if (rscan::Status flushed = writer.flush(); !flushed.ok()) return fail("writing the reply", flushed.message());
  return 0;
}

}  // namespace

int main() {
  if (!rscan::open_standard_streams()) return failure_status;
  std::signal(SIGPIPE, SIG_IGN);
  return serve();
}
