// Fuzz target: any bytes as a request line. Decoding must not crash, read
// outside the line or leak; decoding in place and decoding without AVX-512
// must give the same outcome, message and source; an accepted line must give
// a source that encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main_json.h"
#include "main_stream.h"

namespace {

// The outcome of decoding `line` in place, as text to compare.
std::string in_place_outcome(std::string_view line) {
  std::string buffer(line);
  rscan::RequestView view;
  const rscan::DecodeResult result = rscan::decode_request_in_place(buffer, view);
  return result.ok() ? "ok " + std::string(view.source) : "failed " + result.message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  rscan::Request request;
  const rscan::DecodeResult result = rscan::decode_request(line, request);
  const std::string outcome = result.ok() ? "ok " + request.source : "failed " + result.message();
  if (in_place_outcome(line) != outcome) std::abort();
  // The same without AVX-512 (a no-op where the processor lacks it).
  const bool wide = rscan::set_wide_string_decoding(false);
  rscan::Request narrow;
  const rscan::DecodeResult narrow_result = rscan::decode_request(line, narrow);
  const bool narrow_in_place_agrees = in_place_outcome(line) == outcome;
  rscan::set_wide_string_decoding(wide);
  if ((narrow_result.ok() ? "ok " + narrow.source : "failed " + narrow_result.message()) != outcome) std::abort();
  if (!narrow_in_place_agrees) std::abort();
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
