// The C interface of librscan (include/rscan/rscan.h) over the scan layer.
//
// A scan runs as the filter's does: the walk writes the reply's three lists
// as JSON text into the thread's own buffers. The result is then made in one
// allocation holding
//   - the reply text, the filter's line byte for byte (and a NUL);
//   - room for the strings of the three lists, each followed by a NUL, one
//     after the other: definitions, then each import's local name and full
//     path, then the paths' texts;
//   - room for the offset of each string in that area (and of the area's
//     end), and for each path's line.
// The reply is written at once. The strings and their index are written
// from the reply's text when a list is first read, so a caller that only
// wants the reply pays for one copy of the lists beyond the filter's work,
// and one that reads the lists for one more; their room is taken with the
// reply, so reading a list never allocates (and never fails). Nothing in
// the lists' text needs unescaping (see ScanText), so each string is the
// text between a pair of quotes.
#include "rscan/rscan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "scan/records.h"
#include "scan/scan.h"
#include "wire/lines.h"

static_assert(sizeof(rscan_range) == sizeof(rscan::ExcludedRange) &&
              offsetof(rscan_range, first) == offsetof(rscan::ExcludedRange, first) &&
              offsetof(rscan_range, last) == offsetof(rscan::ExcludedRange, last));

struct rscan_result {
  int kind = RSCAN_ERROR_NONE;
  uint64_t line = 0;
  uint64_t column = 0;
  // The filter's diagnostic without "rscan: " and the line feed; empty when ok.
  std::string error;

  // The one block below, from malloc; null when not ok.
  char* block = nullptr;
  const char* reply = nullptr;
  size_t reply_length = 0;
  // The lists' text inside the reply.
  std::string_view definitions_text;
  std::string_view imports_text;
  std::string_view paths_text;
  size_t definition_count = 0;
  size_t import_count = 0;
  size_t path_count = 0;

  // Written by fill() on first use; the room is in the block.
  char* strings = nullptr;
  // Offsets into `strings`: one per string and one for the end, 32 bits
  // wide unless the strings take 4 GiB or more.
  uint32_t* offsets32 = nullptr;
  uint64_t* offsets64 = nullptr;
  // The line of each path (a source has fewer than 2^32 lines).
  uint32_t* lines = nullptr;
  mutable std::atomic<bool> is_filled{false};
  mutable std::mutex filling;

  rscan_result() = default;
  rscan_result(const rscan_result&) = delete;
  rscan_result& operator=(const rscan_result&) = delete;
  ~rscan_result() { std::free(block); }

  bool ok() const { return kind == RSCAN_ERROR_NONE; }

  // The result with its strings and index written (once, by whichever
  // thread reads a list first; the others wait for it). After the first
  // read, one load. (std::call_once would cost two thread-local stores and
  // a call on every read.)
  const rscan_result& filled() const {
    if (!is_filled.load(std::memory_order_acquire)) [[unlikely]] {
      const std::lock_guard<std::mutex> lock(filling);
      if (!is_filled.load(std::memory_order_relaxed)) {
        const_cast<rscan_result*>(this)->fill();
        is_filled.store(true, std::memory_order_release);
      }
    }
    return *this;
  }

  // The string with index `k` in the strings area, with its length; the
  // result must be filled.
  const char* string(size_t k, size_t* length) const {
    size_t begin;
    size_t end;
    if (offsets32 != nullptr) {
      begin = offsets32[k];
      end = offsets32[k + 1];
    } else {
      begin = offsets64[k];
      end = offsets64[k + 1];
    }
    if (length != nullptr) *length = end - begin - 1;
    return strings + begin;
  }

 private:
  void fill();
};

namespace {

// The working memory of the thread's scans: the lists' text and the ranges,
// kept between calls as the scan layer keeps its own.
struct CapiWorkspace {
  rscan::ScanText text;
  std::vector<rscan::ExcludedRange> excluded;
  std::string error;
};

CapiWorkspace& workspace() {
  thread_local CapiWorkspace w;
  return w;
}

// The diagnostic text the filter writes for a failed step, "STEP: MESSAGE",
// with line breaks in the message turned into spaces so it stays one line.
std::string diagnostic(std::string_view step, std::string_view message) {
  std::string text(step);
  text.append(": ");
  for (char c : message) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return text;
}

// The offset of the first byte of `s` that does not begin a well-formed
// UTF-8 character (overlong forms, surrogates and values above U+10FFFF
// are not well-formed), or s.size().
size_t first_invalid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t size;
    uint32_t cp;
    uint32_t least;
    if ((c & 0xE0) == 0xC0) {
      size = 2, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      size = 3, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      size = 4, cp = c & 0x07, least = 0x10000;
    } else {
      return i;
    }
    if (s.size() - i < size) return i;
    for (size_t k = 1; k < size; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return i;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += size;
  }
  return i;
}

// Reads "line L, column C: " at the start of a scan error into the result;
// false when the message does not start so.
bool read_position(std::string_view message, rscan_result& result) {
  auto number = [&](std::string_view prefix, uint64_t& value) {
    if (!message.starts_with(prefix)) return false;
    message.remove_prefix(prefix.size());
    size_t digits = 0;
    value = 0;
    while (digits < message.size() && digits < 19 && message[digits] >= '0' && message[digits] <= '9') {
      value = value * 10 + static_cast<uint64_t>(message[digits] - '0');
      ++digits;
    }
    message.remove_prefix(digits);
    return digits > 0;
  };
  uint64_t line = 0;
  uint64_t column = 0;
  if (!number("line ", line) || !number(", column ", column) || !message.starts_with(": ")) return false;
  result.line = line;
  result.column = column;
  return true;
}

// Records why the scan of `source` failed, from the scan's message.
void fail_scan(rscan_result& result, std::string_view message) {
  result.error = diagnostic("parsing the source", message);
  if (read_position(message, result)) {
    const std::string_view reason = message.substr(message.find(": ") + 2);
    if (reason == "nesting too deep") {
      result.kind = RSCAN_ERROR_TOO_DEEP;
    } else if (reason.starts_with("source text too large")) {
      result.kind = RSCAN_ERROR_TOO_LARGE;
      result.line = result.column = 0;
    } else {
      result.kind = RSCAN_ERROR_NOT_RUST;
    }
  } else {
    result.kind = message.starts_with("source text too large") ? RSCAN_ERROR_TOO_LARGE : RSCAN_ERROR_NOT_RUST;
  }
}

void fail_utf8(rscan_result& result, std::string_view source) {
  result.kind = RSCAN_ERROR_NOT_UTF8;
  result.error = diagnostic("reading standard input", "stream did not contain valid UTF-8");
  const std::string_view before = source.substr(0, first_invalid_utf8(source));
  const size_t line_start = before.rfind('\n') + 1;  // 0 when there is none
  result.line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
  uint64_t column = 1;
  for (size_t i = line_start; i < before.size(); ++i) column += (static_cast<unsigned char>(before[i]) & 0xC0) != 0x80;
  result.column = column;
}

constexpr std::string_view kOpenDefinitions = "{\"definitions\":[";
constexpr std::string_view kOpenImports = "],\"imports\":[";
constexpr std::string_view kOpenPaths = "],\"paths\":[";
constexpr std::string_view kClose = "]}";

// Copies the string whose text begins at `p` (after its opening quote) to
// `out` with a NUL; returns the byte after its closing quote.
inline const char* copy_string(const char* p, char*& out) {
  const char* q = p;
  while (*q != '"') ++q;
  const auto size = static_cast<size_t>(q - p);
  std::memcpy(out, p, size);
  out += size;
  *out++ = '\0';
  return q + 1;
}

// Writes the strings and their index from the lists' text. Offset is
// uint32_t or uint64_t.
template <typename Offset>
void index_lists(const rscan_result& r, char* strings, Offset* offsets, uint32_t* lines) {
  char* out = strings;
  size_t k = 0;
  auto mark = [&] { offsets[k++] = static_cast<Offset>(out - strings); };
  // "a","b"
  {
    const char* p = r.definitions_text.data();
    for (size_t i = 0; i < r.definition_count; ++i) {
      mark();
      p = copy_string(p + 1, out) + 1;
    }
  }
  // ["a","x::a"],["b","y::b"]
  {
    const char* p = r.imports_text.data();
    for (size_t i = 0; i < r.import_count; ++i) {
      mark();
      p = copy_string(p + 2, out);
      mark();
      p = copy_string(p + 2, out) + 2;
    }
  }
  // [3,"a::b"],[4,"c"]
  {
    const char* p = r.paths_text.data();
    for (size_t i = 0; i < r.path_count; ++i) {
      ++p;
      uint32_t line = 0;
      while (*p != ',') line = line * 10 + static_cast<uint32_t>(*p++ - '0');
      lines[i] = line;
      mark();
      p = copy_string(p + 2, out) + 2;
    }
  }
  mark();
}

inline size_t count_quotes(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '"'));
}

// Makes the result's block from the lists' text: writes the reply, and
// takes room for the strings and their index. Throws std::bad_alloc when
// memory runs out.
void take_lists(const rscan::ScanText& text, rscan_result& r) {
  const std::string_view definitions = text.definitions.view();
  const std::string_view imports = text.imports.view();
  const std::string_view paths = text.paths.view();
  r.definition_count = count_quotes(definitions) / 2;
  r.import_count = count_quotes(imports) / 4;
  r.path_count = count_quotes(paths) / 2;

  const size_t reply_length = kOpenDefinitions.size() + definitions.size() + kOpenImports.size() + imports.size() +
                              kOpenPaths.size() + paths.size() + kClose.size();
  // Each string loses its two quotes and gains a NUL: the lists' text is
  // room enough.
  const size_t strings_size = definitions.size() + imports.size() + paths.size();
  const size_t string_count = r.definition_count + 2 * r.import_count + r.path_count;
  const bool wide = strings_size >= UINT32_MAX;
  const size_t offset_size = wide ? sizeof(uint64_t) : sizeof(uint32_t);
  // The offsets first, aligned as malloc aligns; then the lines; then the
  // texts.
  const size_t offsets_bytes = (string_count + 1) * offset_size;
  const size_t lines_bytes = r.path_count * sizeof(uint32_t);
  const size_t size = offsets_bytes + lines_bytes + reply_length + 1 + strings_size;
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) throw std::bad_alloc();
  r.block = block;
  char* reply = block + offsets_bytes + lines_bytes;

  char* p = reply;
  for (const std::string_view piece : {kOpenDefinitions, definitions, kOpenImports, imports, kOpenPaths, paths, kClose}) {
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  *p = '\0';
  r.reply = reply;
  r.reply_length = reply_length;
  r.definitions_text = {reply + kOpenDefinitions.size(), definitions.size()};
  r.imports_text = {r.definitions_text.data() + definitions.size() + kOpenImports.size(), imports.size()};
  r.paths_text = {r.imports_text.data() + imports.size() + kOpenPaths.size(), paths.size()};
  r.strings = reply + reply_length + 1;
  r.lines = reinterpret_cast<uint32_t*>(block + offsets_bytes);
  if (wide) {
    r.offsets64 = reinterpret_cast<uint64_t*>(block);
  } else {
    r.offsets32 = reinterpret_cast<uint32_t*>(block);
  }
}

void scan_into(rscan_result& result, std::string_view source, const rscan_range* excluded, size_t excluded_count) {
  // A source the scan would refuse for its size is refused before its bytes
  // are read (the filter, which must read the line first, reports bytes that
  // are not UTF-8 in such a source first).
  if (source.size() >= UINT32_MAX) {
    fail_scan(result, "source text too large (4 GiB or more)");
    return;
  }
  // The filter checks each request line for UTF-8 before decoding it, so a
  // source with other bytes never reaches its parser.
  if (!rscan::is_valid_utf8(source)) {
    fail_utf8(result, source);
    return;
  }
  CapiWorkspace& w = workspace();
  const auto* ranges = reinterpret_cast<const rscan::ExcludedRange*>(excluded);
  w.excluded.assign(ranges, ranges + excluded_count);
  if (!rscan::scan_source_text(source, w.excluded, w.text, w.error)) {
    fail_scan(result, w.error);
    return;
  }
  take_lists(w.text, result);
}

rscan_result* scan(const char* source, size_t length, const rscan_range* excluded, size_t excluded_count) {
  if (source == nullptr) length = 0;
  if (excluded == nullptr) excluded_count = 0;
  try {
    auto* result = new rscan_result;
    try {
      scan_into(*result, std::string_view(source != nullptr ? source : "", length), excluded, excluded_count);
    } catch (...) {
      delete result;
      throw;
    }
    return result;
  } catch (const std::exception&) {
    // Only allocation can fail here: the scan reports every other problem
    // as a value.
    return nullptr;
  }
}

const char* none(size_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}

}  // namespace

void rscan_result::fill() {
  if (!ok()) return;
  if (offsets32 != nullptr) {
    index_lists(*this, strings, offsets32, lines);
  } else {
    index_lists(*this, strings, offsets64, lines);
  }
}

extern "C" {

const char* rscan_version(void) { return RSCAN_VERSION_STRING; }

rscan_result* rscan_scan_ranges(const char* source, size_t length, const rscan_range* excluded, size_t excluded_count) {
  return scan(source, length, excluded, excluded_count);
}

rscan_result* rscan_scan(const char* source, size_t length, const uint64_t* excluded, size_t excluded_count) {
  // Pairs of integers are laid out as the ranges are.
  static_assert(sizeof(rscan_range) == 2 * sizeof(uint64_t) && alignof(rscan_range) == alignof(uint64_t));
  return scan(source, length, reinterpret_cast<const rscan_range*>(excluded), excluded_count);
}

void rscan_result_free(rscan_result* result) { delete result; }

int rscan_result_ok(const rscan_result* result) { return result != nullptr && result->ok() ? 1 : 0; }

const char* rscan_result_error(const rscan_result* result) {
  return result != nullptr && !result->ok() ? result->error.c_str() : nullptr;
}

const char* rscan_result_error_message(const rscan_result* result, size_t* length) {
  if (result == nullptr || result->ok()) return none(length);
  if (length != nullptr) *length = result->error.size();
  return result->error.c_str();
}

int rscan_result_error_kind(const rscan_result* result) { return result != nullptr ? result->kind : RSCAN_ERROR_NONE; }

uint64_t rscan_result_error_line(const rscan_result* result) { return result != nullptr ? result->line : 0; }

uint64_t rscan_result_error_column(const rscan_result* result) { return result != nullptr ? result->column : 0; }

const char* rscan_result_reply_json(const rscan_result* result, size_t* length) {
  if (result == nullptr || !result->ok()) return none(length);
  if (length != nullptr) *length = result->reply_length;
  return result->reply;
}

size_t rscan_result_definition_count(const rscan_result* result) {
  return result != nullptr ? result->definition_count : 0;
}

const char* rscan_result_definition(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->definition_count) return none(length);
  return result->filled().string(index, length);
}

size_t rscan_result_import_count(const rscan_result* result) { return result != nullptr ? result->import_count : 0; }

const char* rscan_result_import_local_name(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->import_count) return none(length);
  return result->filled().string(result->definition_count + 2 * index, length);
}

const char* rscan_result_import_full_path(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->import_count) return none(length);
  return result->filled().string(result->definition_count + 2 * index + 1, length);
}

size_t rscan_result_path_count(const rscan_result* result) { return result != nullptr ? result->path_count : 0; }

uint64_t rscan_result_path_line(const rscan_result* result, size_t index) {
  if (result == nullptr || index >= result->path_count) return 0;
  return result->filled().lines[index];
}

const char* rscan_result_path_text(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->path_count) return none(length);
  return result->filled().string(result->definition_count + 2 * result->import_count + index, length);
}

}  // extern "C"
