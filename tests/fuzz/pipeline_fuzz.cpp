// Fuzz target: any bytes as one request line, through the whole pipeline:
// decode, scan, encode. It must not crash, hang or leak, and an encoded
// reply must be one line of JSON text. The service's own path (the source
// decoded in place, the walk writing the reply's text) must give the same
// outcome, message and reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/scan.h"
#include "wire/json.h"
#include "wire/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!rscan::is_valid_utf8(line)) return 0;
  rscan::Request request;
  const rscan::DecodeResult decoded = rscan::decode_request(line, request);
  std::string buffer(line);
  rscan::RequestView in_place;
  const rscan::DecodeResult decoded_in_place = rscan::decode_request_in_place(buffer, in_place);
  if (decoded.ok() != decoded_in_place.ok() || decoded.message() != decoded_in_place.message()) std::abort();
  if (!decoded.ok()) return 0;
  if (in_place.source != request.source || in_place.excluded.size() != request.excluded.size()) std::abort();

  rscan::Scan scan;
  scan.excluded = request.excluded;
  std::string error;
  const bool scanned = rscan::scan_source(request.source, scan, error);
  rscan::ScanText text;
  std::string text_error;
  if (rscan::scan_source_text(in_place.source, in_place.excluded, text, text_error) != scanned) std::abort();
  if (!scanned) {
    if (text_error != error) std::abort();
    return 0;
  }
  rscan::Reply reply{std::move(scan.definitions), std::move(scan.import_pairs), std::move(scan.paths)};
  std::string out;
  rscan::encode_reply(reply, out);
  if (out.find('\n') != std::string::npos || out.empty() || out.front() != '{' || out.back() != '}') std::abort();
  const std::string from_text = "{\"definitions\":[" + std::string(text.definitions.view()) + "],\"imports\":[" +
                                std::string(text.imports.view()) + "],\"paths\":[" + std::string(text.paths.view()) +
                                "]}";
  if (from_text != out) std::abort();
  return 0;
}
