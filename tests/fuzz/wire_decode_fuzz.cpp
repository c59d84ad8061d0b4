// Fuzz target: any bytes as a request line. Decoding must not crash, read
// outside the line or leak; decoding in place and decoding without AVX-512
// must give the same outcome, message and source; an accepted line must give
// a source that encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/json.h"
#include "wire/lines.h"

namespace {

// The outcome of a decoding, as text to compare.
std::string outcome_of(const rscan::DecodeResult& result, std::string_view source) {
  return result.ok() ? "ok " + std::string(source) : "failed " + result.message();
}

// The outcome of decoding `line` in place.
std::string in_place_outcome(std::string_view line) {
  std::string buffer(line);
  rscan::RequestView view;
  const rscan::DecodeResult result = rscan::decode_request_in_place(buffer, view);
  return outcome_of(result, view.source);
}

// The outcome of decoding `line` into a string of its own.
std::string copied_outcome(std::string_view line) {
  rscan::Request request;
  const rscan::DecodeResult result = rscan::decode_request(line, request);
  return outcome_of(result, request.source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  rscan::Request request;
  const rscan::DecodeResult result = rscan::decode_request(line, request);
  const std::string outcome = outcome_of(result, request.source);
  if (in_place_outcome(line) != outcome) std::abort();
  // The same without AVX-512 (a no-op where the processor lacks it).
  const bool wide = rscan::set_wide_string_decoding(false);
  const bool narrow_agrees = copied_outcome(line) == outcome && in_place_outcome(line) == outcome;
  rscan::set_wide_string_decoding(wide);
  if (!narrow_agrees) std::abort();
  if (!result.ok()) {
    if (result.message().empty()) std::abort();
    return 0;
  }
  // A line that is UTF-8 decodes to a source that is UTF-8.
  if (rscan::is_valid_utf8(line) && !rscan::is_valid_utf8(request.source)) std::abort();
  std::string again = R"({"excluded":[],"source":)";
  rscan::append_json_string(request.source, again);
  again += "}";
  rscan::Request round_trip;
  if (!rscan::decode_request(again, round_trip).ok() || round_trip.source != request.source) std::abort();
  return 0;
}
