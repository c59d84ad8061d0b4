// The C interface of tolerant scans (include/rscan/rscan.h). The exact scan
// of rscan_scan_ranges runs first: a source it accepts, or refuses for a
// limit, is answered by its result, which the tolerant result holds and
// reads through. Only a source that is not Rust is scanned again with
// recovery, into lists held here.
#include "scan/tolerant.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "capi/results.h"
#include "rscan/rscan.h"
#include "syntax/pages.h"
#include "scan/records.h"
#include "scan/refused_lex.h"

// A string of a result: `length` bytes at `offset` in its `strings`.
struct StringAt {
  uint32_t offset;
  uint32_t length;
};

struct rscan_tolerant_result {
  // The exact scan's result, when it stands (accepted, or a limit).
  rscan_result* exact = nullptr;
  // Otherwise the recovered lists as the walk wrote them, taken over from
  // the thread without a copy; from them, the first time any list is read
  // (by whichever thread reads first), their reply text, the same text with
  // every quote a NUL, which the records' strings lie in, and the records.
  rscan::ScanText lists;
  mutable std::once_flag indexed;
  mutable std::string reply_json;
  mutable std::string strings;
  mutable std::vector<StringAt> definitions;
  mutable std::vector<std::pair<StringAt, StringAt>> imports;
  mutable std::vector<std::pair<uint64_t, StringAt>> paths;
  std::vector<rscan::Problem> problems;
  std::vector<rscan_problem> views;
  // Set when recovery went on past the first error and met a limit.
  int error_kind = RSCAN_ERROR_NONE;
  std::string error;

  rscan_tolerant_result() = default;
  rscan_tolerant_result(const rscan_tolerant_result&) = delete;
  rscan_tolerant_result& operator=(const rscan_tolerant_result&) = delete;
  ~rscan_tolerant_result() { rscan_result_free(exact); }

  const char* string(StringAt s, size_t* length) const {
    if (length != nullptr) *length = s.length;
    return strings.data() + s.offset;
  }
  // The result with its reply text and records made.
  const rscan_tolerant_result& index() const {
    std::call_once(indexed, [this] { make_index(); });
    return *this;
  }

 private:
  void make_index() const;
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

// The thread's working memory for recovered lists, kept between calls.
struct TolerantCapiWorkspace {
  rscan::ScanText lists;
  std::vector<rscan::ExcludedRange> excluded;
};

TolerantCapiWorkspace& workspace() {
  thread_local TolerantCapiWorkspace w;
  return w;
}

// The strings of a list's JSON text (`"a","b"` or `["a","b"],[3,"c"]`),
// found by their quotes (they hold none), each with the text before it.
template <typename Take>
void each_string(std::string_view text, size_t base, Take&& take) {
  for (size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
    const size_t close = text.find('"', at + 1);
    take(StringAt{static_cast<uint32_t>(base + at + 1), static_cast<uint32_t>(close - at - 1)}, text.substr(0, at));
    at = close + 1;
  }
}

// Scans `source` again with recovery into `r`; false when a limit stops it.
bool recover(rscan_tolerant_result& r, std::string_view source, const rscan_range* excluded, size_t excluded_count) {
  TolerantCapiWorkspace& w = workspace();
  const auto* ranges = reinterpret_cast<const rscan::ExcludedRange*>(excluded);
  w.excluded.assign(ranges, ranges + excluded_count);
  std::string error;
  rscan::ScanText& lists = w.lists;
  const bool ok = rscan::scan_source_recovering(source, w.excluded, lists, r.problems, error);
  if (!ok) {
    r.error_kind = RSCAN_ERROR_TOO_DEEP;
    r.error = "parsing the source: " + error;
    r.problems.clear();
    lists.clear();
    return false;
  }
  r.lists.definitions.swap(lists.definitions);
  r.lists.imports.swap(lists.imports);
  r.lists.paths.swap(lists.paths);
  r.views.reserve(r.problems.size());
  for (const rscan::Problem& p : r.problems) {
    r.views.push_back(rscan_problem{p.line, p.column, p.message.c_str(), p.message.size(), p.first_line, p.last_line});
  }
  return true;
}

}  // namespace

void rscan_tolerant_result::make_index() const {
  const std::string_view definitions_text = lists.definitions.view();
  const std::string_view imports_text = lists.imports.view();
  const std::string_view paths_text = lists.paths.view();
  reply_json.reserve(definitions_text.size() + imports_text.size() + paths_text.size() + 48);
  reply_json.append("{\"definitions\":[").append(definitions_text);
  const size_t imports_at = reply_json.size() + 13;
  reply_json.append("],\"imports\":[").append(imports_text);
  const size_t paths_at = reply_json.size() + 11;
  reply_json.append("],\"paths\":[").append(paths_text).append("]}");
  strings = reply_json;
  for (char& c : strings) {
    if (c == '"') c = '\0';
  }
  each_string(definitions_text, 16, [&](StringAt s, std::string_view) { definitions.push_back(s); });
  bool local = true;
  each_string(imports_text, imports_at, [&](StringAt s, std::string_view) {
    if (local) {
      imports.push_back({s, {}});
    } else {
      imports.back().second = s;
    }
    local = !local;
  });
  each_string(paths_text, paths_at, [&](StringAt s, std::string_view before) {
    // The line is the number after the last `[` before the string.
    const size_t open = before.rfind('[');
    uint64_t line = 0;
    for (size_t i = open + 1; i < before.size() && before[i] >= '0' && before[i] <= '9'; ++i) {
      line = line * 10 + static_cast<uint64_t>(before[i] - '0');
    }
    paths.push_back({line, s});
  });
}

extern "C" {

rscan_tolerant_result* rscan_scan_tolerant(const char* source, size_t length, const rscan_range* excluded,
                                           size_t excluded_count) {
  // The exact scan checks the arguments (and answers a bad one as it
  // does), and its answer stands unless the source is not Rust; then the
  // recovery reads its tokens, or the lexer's message, rather than lexing
  // the source again.
  const rscan::KeepRefusedLex keep;
  rscan_result* first = rscan_scan_ranges(source, length, excluded, excluded_count);
  if (first == nullptr) return nullptr;
  auto* r = new (std::nothrow) rscan_tolerant_result;
  if (r == nullptr) {
    rscan_result_free(first);
    return nullptr;
  }
  if (rscan_result_error_kind(first) != RSCAN_ERROR_NOT_RUST) {
    r->exact = first;
    return r;
  }
  rscan_result_free(first);
  size_t exhausted = 0;
  try {
    // The scan layer's buffers throw rather than abort when they cannot
    // grow, and are left ready for this thread's next scan. Recovery may go
    // on past the first error and meet a limit (nesting too deep): that is
    // then the answer, as the exact scan gives it.
    const rscan::syntax::ThrowWhenExhausted throws;
    recover(*r, std::string_view(source != nullptr ? source : "", length), excluded, excluded_count);
    return r;
  } catch (const rscan::syntax::PagesExhausted& e) {
    exhausted = e.size();
  } catch (const std::exception&) {
    // Only allocation can fail here.
  }
  delete r;
  r = new (std::nothrow) rscan_tolerant_result;
  if (r == nullptr) return nullptr;
  r->exact = rscan::capi::out_of_memory_result(exhausted);
  if (r->exact == nullptr) {
    delete r;
    return nullptr;
  }
  return r;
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
  return string_of(result->index().reply_json, length);
}

size_t rscan_tolerant_result_definition_count(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_definition_count(result->exact);
  return result->index().definitions.size();
}

const char* rscan_tolerant_result_definition(const rscan_tolerant_result* result, size_t index, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_definition(result->exact, index, length);
  if (index >= result->index().definitions.size()) return none(length);
  return result->index().string(result->index().definitions[index], length);
}

size_t rscan_tolerant_result_import_count(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_import_count(result->exact);
  return result->index().imports.size();
}

const char* rscan_tolerant_result_import_local_name(const rscan_tolerant_result* result, size_t index, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_import_local_name(result->exact, index, length);
  if (index >= result->index().imports.size()) return none(length);
  return result->index().string(result->index().imports[index].first, length);
}

const char* rscan_tolerant_result_import_full_path(const rscan_tolerant_result* result, size_t index, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_import_full_path(result->exact, index, length);
  if (index >= result->index().imports.size()) return none(length);
  return result->index().string(result->index().imports[index].second, length);
}

size_t rscan_tolerant_result_path_count(const rscan_tolerant_result* result) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_path_count(result->exact);
  return result->index().paths.size();
}

uint64_t rscan_tolerant_result_path_line(const rscan_tolerant_result* result, size_t index) {
  if (result == nullptr) return 0;
  if (result->exact != nullptr) return rscan_result_path_line(result->exact, index);
  return index < result->index().paths.size() ? result->index().paths[index].first : 0;
}

const char* rscan_tolerant_result_path_text(const rscan_tolerant_result* result, size_t index, size_t* length) {
  if (result == nullptr) return none(length);
  if (result->exact != nullptr) return rscan_result_path_text(result->exact, index, length);
  if (index >= result->index().paths.size()) return none(length);
  return result->index().string(result->index().paths[index].second, length);
}

}  // extern "C"
