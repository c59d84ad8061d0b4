// The C interface of librscan (include/rscan/rscan.h) over the scan layer.
// A result owns the three lists, the reply text the filter would write and
// the error message; every string handed out points into it.
#include "rscan/rscan.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "scan/records.h"
#include "scan/scan.h"
#include "wire/json.h"
#include "wire/lines.h"

struct rscan_result {
  bool ok = false;
  // The filter's diagnostic without "rscan: " and the line feed; empty when ok.
  std::string error;
  // The filter's reply without the line feed; empty when not ok.
  std::string reply_json;
  rscan::Reply reply;
};

namespace {

// The diagnostic text the filter writes for a failed step, "STEP: MESSAGE",
// with line breaks in the message turned into spaces so it stays one line.
std::string diagnostic(std::string_view step, std::string_view message) {
  std::string text(step);
  text.append(": ");
  for (char c : message) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return text;
}

void scan_into(rscan_result& result, std::string_view source, const uint64_t* excluded, size_t excluded_count) {
  // The filter checks each request line for UTF-8 before decoding it, so a
  // source with other bytes never reaches its parser.
  if (!rscan::is_valid_utf8(source)) {
    result.error = diagnostic("reading standard input", "stream did not contain valid UTF-8");
    return;
  }
  rscan::Scan scan;
  scan.excluded.reserve(excluded_count);
  for (size_t i = 0; i < excluded_count; ++i) scan.excluded.push_back({excluded[2 * i], excluded[2 * i + 1]});
  std::string error;
  if (!rscan::scan_source(source, scan, error)) {
    result.error = diagnostic("parsing the source", error);
    return;
  }
  result.reply = rscan::Reply{std::move(scan.definitions), std::move(scan.import_pairs), std::move(scan.paths)};
  rscan::encode_reply(result.reply, result.reply_json);
  result.ok = true;
}

// `text` as a returned string, with its length stored through `length`.
const char* give(const std::string& text, size_t* length) {
  if (length != nullptr) *length = text.size();
  return text.c_str();
}

const char* none(size_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}

}  // namespace

extern "C" {

const char* rscan_version(void) { return RSCAN_VERSION_STRING; }

rscan_result* rscan_scan(const char* source, size_t length, const uint64_t* excluded, size_t excluded_count) {
  if (source == nullptr) length = 0;
  if (excluded == nullptr) excluded_count = 0;
  try {
    auto result = std::make_unique<rscan_result>();
    scan_into(*result, std::string_view(source != nullptr ? source : "", length), excluded, excluded_count);
    return result.release();
  } catch (const std::exception&) {
    // Only allocation can fail here: the scan reports every other problem
    // as a value.
    return nullptr;
  }
}

void rscan_result_free(rscan_result* result) { delete result; }

int rscan_result_ok(const rscan_result* result) { return result->ok ? 1 : 0; }

const char* rscan_result_error(const rscan_result* result) { return result->ok ? nullptr : result->error.c_str(); }

const char* rscan_result_reply_json(const rscan_result* result, size_t* length) {
  return result->ok ? give(result->reply_json, length) : none(length);
}

size_t rscan_result_definition_count(const rscan_result* result) { return result->reply.definitions.size(); }

const char* rscan_result_definition(const rscan_result* result, size_t index, size_t* length) {
  const auto& list = result->reply.definitions;
  return index < list.size() ? give(list[index], length) : none(length);
}

size_t rscan_result_import_count(const rscan_result* result) { return result->reply.imports.size(); }

const char* rscan_result_import_local_name(const rscan_result* result, size_t index, size_t* length) {
  const auto& list = result->reply.imports;
  return index < list.size() ? give(list[index].local_name, length) : none(length);
}

const char* rscan_result_import_full_path(const rscan_result* result, size_t index, size_t* length) {
  const auto& list = result->reply.imports;
  return index < list.size() ? give(list[index].full_path, length) : none(length);
}

size_t rscan_result_path_count(const rscan_result* result) { return result->reply.paths.size(); }

uint64_t rscan_result_path_line(const rscan_result* result, size_t index) {
  const auto& list = result->reply.paths;
  return index < list.size() ? list[index].line : 0;
}

const char* rscan_result_path_text(const rscan_result* result, size_t index, size_t* length) {
  const auto& list = result->reply.paths;
  return index < list.size() ? give(list[index].text, length) : none(length);
}

}  // extern "C"
