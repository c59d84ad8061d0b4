// The C interface of tolerant scans (include/rscan/rscan.h). The exact scan
// of rscan_scan_ranges runs first: a source it accepts, or refuses for a
// limit, is answered by its result, which the tolerant result holds and
// reads through. Only a source that is not Rust is scanned again with
// recovery, into lists held here.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "rscan/rscan.h"
#include "scan/records.h"
#include "scan/tolerant.h"

struct rscan_tolerant_result {
  // The exact scan's result, when it stands (accepted, or a limit).
  rscan_result* exact = nullptr;
  // Otherwise the recovered lists, their reply text and the problems.
  rscan::Reply reply;
  std::string reply_json;
  std::vector<rscan::Problem> problems;
  std::vector<rscan_problem> views;
  // Set when recovery went on past the first error and met a limit.
  int error_kind = RSCAN_ERROR_NONE;
  std::string error;

  rscan_tolerant_result() = default;
  rscan_tolerant_result(const rscan_tolerant_result&) = delete;
  rscan_tolerant_result& operator=(const rscan_tolerant_result&) = delete;
  ~rscan_tolerant_result() { rscan_result_free(exact); }
};

namespace {

const char* none(size_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}

const char* string_of(const std::string& s, size_t* length) {
  if (length != nullptr) *length = s.size();
  return s.c_str();
}

// Scans `source` again with recovery into `r`; false when a limit stops it.
bool recover(rscan_tolerant_result& r, std::string_view source, const rscan_range* excluded, size_t excluded_count) {
  rscan::Scan scan;
  const auto* ranges = reinterpret_cast<const rscan::ExcludedRange*>(excluded);
  scan.excluded.assign(ranges, ranges + excluded_count);
  std::string error;
  rscan::ScanText lists;
  if (!rscan::scan_source_recovering(source, scan.excluded, lists, r.problems, error)) {
    r.error_kind = RSCAN_ERROR_TOO_DEEP;
    r.error = "parsing the source: " + error;
    r.problems.clear();
    return false;
  }
  rscan::read_scan_text(lists, scan);
  r.reply.definitions = std::move(scan.definitions);
  r.reply.imports = std::move(scan.import_pairs);
  r.reply.paths = std::move(scan.paths);
  r.reply_json.reserve(lists.definitions.view().size() + lists.imports.view().size() + lists.paths.view().size() + 48);
  r.reply_json.append("{\"definitions\":[").append(lists.definitions.view());
  r.reply_json.append("],\"imports\":[").append(lists.imports.view());
  r.reply_json.append("],\"paths\":[").append(lists.paths.view()).append("]}");
  r.views.reserve(r.problems.size());
  for (const rscan::Problem& p : r.problems) {
    r.views.push_back(rscan_problem{p.line, p.column, p.message.c_str(), p.message.size(), p.first_line, p.last_line});
  }
  return true;
}

}  // namespace

extern "C" {

rscan_tolerant_result* rscan_scan_tolerant(const char* source, size_t length, const rscan_range* excluded,
                                           size_t excluded_count) {
  if (source == nullptr) length = 0;
  if (excluded == nullptr) excluded_count = 0;
  rscan_result* first = rscan_scan_ranges(source, length, excluded, excluded_count);
  if (first == nullptr) return nullptr;
  try {
    auto* r = new rscan_tolerant_result;
    if (rscan_result_error_kind(first) != RSCAN_ERROR_NOT_RUST) {
      r->exact = first;
      return r;
    }
    try {
      // Recovery may go on past the first error and meet a limit (nesting
      // too deep): that is then the answer, as the exact scan gives it.
      recover(*r, std::string_view(source != nullptr ? source : "", length), excluded, excluded_count);
    } catch (...) {
      delete r;
      throw;
    }
    rscan_result_free(first);
    return r;
  } catch (const std::exception&) {
    rscan_result_free(first);
    return nullptr;
  }
}

void rscan_tolerant_result_free(rscan_tolerant_result* result) { delete result; }

int rscan_tolerant_result_ok(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_ok(result->exact);
  return result->error_kind == RSCAN_ERROR_NONE ? 1 : 0;
}

const char* rscan_tolerant_result_error_message(const rscan_tolerant_result* result, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_error_message(result->exact, length);
  if (result->error_kind == RSCAN_ERROR_NONE) return none(length);
  return string_of(result->error, length);
}

int rscan_tolerant_result_error_kind(const rscan_tolerant_result* result) {
  if (result == nullptr) return RSCAN_ERROR_NONE;
  if (result->exact != nullptr) return rscan_result_error_kind(result->exact);
  return result->error_kind;
}

size_t rscan_tolerant_result_problem_count(const rscan_tolerant_result* result) {
  return result != nullptr ? result->views.size() : 0;
}

const rscan_problem* rscan_tolerant_result_problem(const rscan_tolerant_result* result, size_t index) {
  if (result == nullptr || index >= result->views.size()) return nullptr;
  return &result->views[index];
}

const char* rscan_tolerant_result_reply_json(const rscan_tolerant_result* result, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_reply_json(result->exact, length);
  if (result->error_kind != RSCAN_ERROR_NONE) return none(length);
  return string_of(result->reply_json, length);
}

size_t rscan_tolerant_result_definition_count(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_definition_count(result->exact);
  return result->reply.definitions.size();
}

const char* rscan_tolerant_result_definition(const rscan_tolerant_result* result, size_t index, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_definition(result->exact, index, length);
  if (index >= result->reply.definitions.size()) return none(length);
  return string_of(result->reply.definitions[index], length);
}

size_t rscan_tolerant_result_import_count(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_import_count(result->exact);
  return result->reply.imports.size();
}

const char* rscan_tolerant_result_import_local_name(const rscan_tolerant_result* result, size_t index,
                                                    size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_import_local_name(result->exact, index, length);
  if (index >= result->reply.imports.size()) return none(length);
  return string_of(result->reply.imports[index].local_name, length);
}

const char* rscan_tolerant_result_import_full_path(const rscan_tolerant_result* result, size_t index,
                                                   size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_import_full_path(result->exact, index, length);
  if (index >= result->reply.imports.size()) return none(length);
  return string_of(result->reply.imports[index].full_path, length);
}

size_t rscan_tolerant_result_path_count(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_path_count(result->exact);
  return result->reply.paths.size();
}

uint64_t rscan_tolerant_result_path_line(const rscan_tolerant_result* result, size_t index) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_path_line(result->exact, index);
  return index < result->reply.paths.size() ? result->reply.paths[index].line : 0;
}

const char* rscan_tolerant_result_path_text(const rscan_tolerant_result* result, size_t index, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_path_text(result->exact, index, length);
  if (index >= result->reply.paths.size()) return none(length);
  return string_of(result->reply.paths[index].text, length);
}

}  // extern "C"
