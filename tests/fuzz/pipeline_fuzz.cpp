// Fuzz target: any bytes as one request line, through the whole pipeline:
// decode, scan, encode. It must not crash, hang or leak, and an encoded
// reply must be one line of JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main_json.h"
#include "main_stream.h"
#include "scan/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!rscan::is_valid_utf8(line)) return 0;
  rscan::Request request;
  if (!rscan::decode_request(line, request).ok()) return 0;
  rscan::Scan scan;
  scan.excluded = request.excluded;
  std::string error;
  if (!rscan::scan_source(request.source, scan, error)) return 0;
  rscan::Reply reply{std::move(scan.definitions), std::move(scan.import_pairs), std::move(scan.paths)};
  std::string out;
  rscan::encode_reply(reply, out);
  if (out.find('\n') != std::string::npos || out.empty() || out.front() != '{' || out.back() != '}') std::abort();
  return 0;
}
