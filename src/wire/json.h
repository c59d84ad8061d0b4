// The wire format of the request service: one JSON request per line in, one
// compact JSON reply per line out.
//
// A request line is an object with an "excluded" array of line ranges and a
// "source" string. The reader checks the whole line as strict JSON in one
// pass and builds no tree: it keeps only the top-level "excluded" and
// "source" values (the last of each, when a key repeats). Every other value
// is still checked, down to the range of its numbers and its nesting depth.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/records.h"

namespace rscan {

// Arrays and objects nest at most this deep; the outermost one is level 1.
inline constexpr int max_json_depth = 127;

// The part of a request line that a decoding failure belongs to.
enum class DecodeStep {
  // The line is not exactly one JSON value.
  json,
  // "excluded" is missing or is not an array of pairs of unsigned integers.
  excluded,
  // "source" is missing or is not a string.
  source,
};

// The outcome of decode_request: success, or the step that failed with the
// reader's message. Messages of the JSON step start with "line L, column C: ",
// where C counts characters (not bytes) from 1 and L counts line feeds from 1.
class [[nodiscard]] DecodeResult {
 public:
  static DecodeResult success() { return DecodeResult(true, DecodeStep::json, {}); }
  static DecodeResult failure(DecodeStep step, std::string message) {
    return DecodeResult(false, step, std::move(message));
  }

  bool ok() const { return ok_; }
  // The failing step; meaningful only when !ok().
  DecodeStep step() const { return step_; }
  const std::string& message() const { return message_; }

 private:
  DecodeResult(bool ok, DecodeStep step, std::string message) : ok_(ok), step_(step), message_(std::move(message)) {}

  bool ok_;
  DecodeStep step_;
  std::string message_;
};

// Decodes one request line (without its line feed) into `request`. The line
// is expected to be valid UTF-8 (the line reader checks it); other bytes are
// taken as they are. On failure `request` holds unspecified values.
[[nodiscard]] DecodeResult decode_request(std::string_view line, Request& request);

// The request as the service takes it: "source" decoded in place in its
// request line.
struct RequestView {
  std::vector<ExcludedRange> excluded;
  std::string_view source;
};

// Decodes like decode_request, with the same results and messages, but
// decodes "source" over its own JSON text in `line` (decoded text is never
// longer): `request.source` then views `line`, whose bytes are changed.
// Spares a copy of a long source and the memory for it.
[[nodiscard]] DecodeResult decode_request_in_place(std::span<char> line, RequestView& request);

// Strings are decoded sixty-four bytes at a time with AVX-512 where the
// processor has it (found at start), otherwise with SSE2. Turns the AVX-512
// way on or off (on only where it is there: for tests comparing the two) and
// returns whether it was on.
bool set_wide_string_decoding(bool on);

// Appends the one-line JSON text of `reply` (without a line feed) to `out`:
// {"definitions":[...],"imports":[[local,path],...],"paths":[[line,"text"],...]}
void encode_reply(const Reply& reply, std::string& out);

// Appends `text` to `out` as a JSON string, quotes included. Only `"`, `\`
// and the characters below U+0020 are escaped; everything else is copied.
void append_json_string(std::string_view text, std::string& out);

}  // namespace rscan
