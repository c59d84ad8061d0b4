// Fuzz target: any bytes as a request line. Decoding must not crash, read
// outside the line or leak; an accepted line must give a source that encodes
// and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main_json.h"
#include "main_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  rscan::Request request;
  const rscan::DecodeResult result = rscan::decode_request(line, request);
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
