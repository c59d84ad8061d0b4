// The C interface of librscan (include/rscan/rscan.h) over the scan layer.
//
// A scan runs as the filter's does: the walk writes the reply's three lists
// as JSON text into the thread's own buffers. The result is then made in one
// block holding
//   - the reply text, the filter's line byte for byte (and a NUL);
//   - room for a copy of the lists' part of the reply with every quote
//     turned into a NUL: each string of the lists then stands in it as it
//     does in the reply, ended by a NUL where its closing quote was;
//   - room for the place of every quote in that part, so that a string's
//     start and end are two loads.
// The reply is written at once. The copy and the places are written when a
// list is first read, in one pass over the text at memory speed, so a
// caller that only wants the reply pays for one copy of the lists beyond
// the filter's work, and one that reads the lists for one more; their room
// is taken with the reply, so reading a list never allocates (and never
// fails). Nothing in the lists' text needs unescaping (see ScanText), so
// each string is the text between a pair of quotes, and a path's line is
// the number just before its opening quote.
#include "rscan/rscan.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/records.h"
#include "scan/scan.h"
#include "syntax/pages.h"
#include "wire/lines.h"

static_assert(sizeof(rscan_range) == sizeof(rscan::ExcludedRange) &&
              offsetof(rscan_range, first) == offsetof(rscan::ExcludedRange, first) &&
              offsetof(rscan_range, last) == offsetof(rscan::ExcludedRange, last));

namespace {

// A result's block. Small blocks come from malloc. Large ones are mapped,
// and each thread keeps the last one it freed for its next large result:
// the pages of a fresh mapping cost a fault each (about as much as the
// scan's own work on them), and a run of large sources would otherwise pay
// it for every result. The kept block is given back when a result needs
// less than a quarter of it, so one huge source does not pin its memory
// for a run of ordinary ones, and when the thread ends.
class Block {
 public:
  // Blocks from this size on are mapped; below it malloc serves them from
  // memory it already has.
  static constexpr size_t kMapped = size_t{1} << 20;

  Block() = default;
  Block(Block&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Block& operator=(Block&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }

  // A block of at least `size` bytes, or null when memory runs out.
  static Block take(size_t size);
  // Frees the block, or keeps it as the thread's spare.
  void give_back();

  char* data() const { return data_; }

 private:
  Block(char* data, size_t size) : data_(data), size_(size) {}

  char* data_ = nullptr;
  size_t size_ = 0;  // the mapping's size; 0 for a block from malloc
};

struct SpareBlock {
  char* data = nullptr;
  size_t size = 0;

  SpareBlock() = default;
  SpareBlock(const SpareBlock&) = delete;
  SpareBlock& operator=(const SpareBlock&) = delete;
  ~SpareBlock() { release(); }

  void release() {
    if (data != nullptr) munmap(data, size);
    data = nullptr;
    size = 0;
  }
};

SpareBlock& spare_block() {
  thread_local SpareBlock spare;
  return spare;
}

char* map_block(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

Block Block::take(size_t size) {
  SpareBlock& spare = spare_block();
  if (spare.data != nullptr && size < spare.size / 4) spare.release();
  if (size < kMapped) return Block(static_cast<char*>(std::malloc(size)), 0);
  const size_t mapped = rscan::syntax::whole_pages(size);
  if (spare.data != nullptr) {
    char* data = spare.data;
    size_t spare_size = spare.size;
    spare.data = nullptr;
    spare.size = 0;
    if (spare_size >= mapped) return Block(data, spare_size);
#if !RSCAN_TSAN
    // The pages it has keep their place in memory; only the new ones fault.
    // (The thread sanitizer does not follow mremap: its builds map afresh.)
    void* grown = mremap(data, spare_size, mapped, MREMAP_MAYMOVE);
    if (grown != MAP_FAILED) return Block(static_cast<char*>(grown), mapped);
#endif
    munmap(data, spare_size);
  }
  return Block(map_block(mapped), mapped);
}

void Block::give_back() {
  if (size_ == 0) {
    std::free(data_);
    return;
  }
  SpareBlock& spare = spare_block();
  if (spare.size > size_) {
    munmap(data_, size_);
    return;
  }
  spare.release();
  spare.data = data_;
  spare.size = size_;
}

}  // namespace

struct rscan_result {
  int kind = RSCAN_ERROR_NONE;
  uint64_t line = 0;
  uint64_t column = 0;
  // The filter's diagnostic without "rscan: " and the line feed; empty when ok.
  std::string error;

  // The one block below; null when not ok.
  Block block;
  const char* reply = nullptr;
  size_t reply_length = 0;
  // The lists' part of the reply: from the first definition to the end of
  // the last path, the keys between the lists included.
  std::string_view lists_text;
  size_t definition_count = 0;
  size_t import_count = 0;
  size_t path_count = 0;

  // Written by fill() on first use; the room is in the block.
  // `lists_text` with its quotes turned into NULs.
  char* strings = nullptr;
  // The place in `lists_text` of each of its quotes, in order: 32 bits wide
  // unless the lists take 4 GiB or more.
  uint32_t* quotes32 = nullptr;
  uint64_t* quotes64 = nullptr;
  mutable std::atomic<bool> is_filled{false};
  mutable std::mutex filling;

  rscan_result() = default;
  rscan_result(const rscan_result&) = delete;
  rscan_result& operator=(const rscan_result&) = delete;
  ~rscan_result() { block.give_back(); }

  bool ok() const { return kind == RSCAN_ERROR_NONE; }

  // The result with its strings and quotes written (once, by whichever
  // thread reads a list first; the others wait for it). After the first
  // read, one load. (std::call_once would cost two thread-local stores and
  // a call on every read.)
  const rscan_result& filled() const {
    if (!is_filled.load(std::memory_order_acquire)) [[unlikely]] fill_once();
    return *this;
  }

  // The place of quote `k` in `lists_text`; the result must be filled.
  size_t quote(size_t k) const { return quotes32 != nullptr ? quotes32[k] : quotes64[k]; }

  // The string between quotes `k` and `k + 1`, with its length; the result
  // must be filled.
  const char* string(size_t k, size_t* length) const {
    const size_t begin = quote(k) + 1;
    if (length != nullptr) *length = quote(k + 1) - begin;
    return strings + begin;
  }

  // The first quote of each list's entries: the keys between the lists
  // hold two each.
  size_t first_import_quote() const { return 2 * definition_count + 2; }
  size_t first_path_quote() const { return first_import_quote() + 4 * import_count + 2; }

 private:
  [[gnu::noinline, gnu::cold]] void fill_once() const;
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

// Writes `text` to `out` with each quote turned into a NUL, and the place
// of each quote (counted from `base`) to `quotes`; returns the next free
// place in `quotes`. Offset is uint32_t or uint64_t.
template <typename Offset>
Offset* copy_marking_quotes(std::string_view text, size_t base, char* out, Offset* quotes) {
  const char* in = text.data();
  const size_t size = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i is_quote = _mm_cmpeq_epi8(bytes, quote);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_andnot_si128(is_quote, bytes));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(is_quote)); mask != 0; mask &= mask - 1) {
      *quotes++ = static_cast<Offset>(base + i + static_cast<size_t>(std::countr_zero(mask)));
    }
  }
#endif
  for (; i < size; ++i) {
    const bool is_quote = in[i] == '"';
    out[i] = is_quote ? '\0' : in[i];
    if (is_quote) *quotes++ = static_cast<Offset>(base + i);
  }
  return quotes;
}

size_t count_quotes(std::string_view text) {
  const char* in = text.data();
  const size_t size = text.size();
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Each lane counts the quotes it has seen, up to 255 blocks at a time,
  // then the lanes are summed.
  const __m128i quote = _mm_set1_epi8('"');
  while (i + 16 <= size) {
    __m128i lanes = _mm_setzero_si128();
    const size_t end = std::min(size - 15, i + 255 * 16);
    for (; i < end; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, quote));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < size; ++i) count += in[i] == '"';
  return count;
}

// Makes the result's block from the lists' text: writes the reply, and
// takes room for the strings and their quotes. Throws std::bad_alloc when
// memory runs out.
void take_lists(const rscan::ScanText& text, rscan_result& r) {
  const std::string_view definitions = text.definitions.view();
  const std::string_view imports = text.imports.view();
  const std::string_view paths = text.paths.view();
  r.definition_count = count_quotes(definitions) / 2;
  r.import_count = count_quotes(imports) / 4;
  r.path_count = count_quotes(paths) / 2;

  const size_t lists_length = definitions.size() + kOpenImports.size() + imports.size() + kOpenPaths.size() + paths.size();
  const size_t reply_length = kOpenDefinitions.size() + lists_length + kClose.size();
  const size_t quote_count = 2 * (r.definition_count + 2 * r.import_count + r.path_count) + 4;
  const bool wide = lists_length > UINT32_MAX;
  const size_t quote_size = wide ? sizeof(uint64_t) : sizeof(uint32_t);
  // The quotes first, aligned as malloc and mmap align; then the reply and
  // its copy.
  const size_t quotes_bytes = quote_count * quote_size;
  r.block = Block::take(quotes_bytes + reply_length + 1 + lists_length);
  char* block = r.block.data();
  if (block == nullptr) throw std::bad_alloc();
  char* reply = block + quotes_bytes;

  char* p = reply;
  for (const std::string_view piece : {kOpenDefinitions, definitions, kOpenImports, imports, kOpenPaths, paths, kClose}) {
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  *p = '\0';
  r.reply = reply;
  r.reply_length = reply_length;
  r.lists_text = {reply + kOpenDefinitions.size(), lists_length};
  r.strings = reply + reply_length + 1;
  if (wide) {
    r.quotes64 = reinterpret_cast<uint64_t*>(block);
  } else {
    r.quotes32 = reinterpret_cast<uint32_t*>(block);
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

void rscan_result::fill_once() const {
  const std::lock_guard<std::mutex> lock(filling);
  if (!is_filled.load(std::memory_order_relaxed)) {
    const_cast<rscan_result*>(this)->fill();
    is_filled.store(true, std::memory_order_release);
  }
}

void rscan_result::fill() {
  if (!ok()) return;
  if (quotes32 != nullptr) {
    copy_marking_quotes(lists_text, 0, strings, quotes32);
  } else {
    copy_marking_quotes(lists_text, 0, strings, quotes64);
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
  return result->filled().string(2 * index, length);
}

size_t rscan_result_import_count(const rscan_result* result) { return result != nullptr ? result->import_count : 0; }

const char* rscan_result_import_local_name(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->import_count) return none(length);
  const rscan_result& r = result->filled();
  return r.string(r.first_import_quote() + 4 * index, length);
}

const char* rscan_result_import_full_path(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->import_count) return none(length);
  const rscan_result& r = result->filled();
  return r.string(r.first_import_quote() + 4 * index + 2, length);
}

size_t rscan_result_path_count(const rscan_result* result) { return result != nullptr ? result->path_count : 0; }

uint64_t rscan_result_path_line(const rscan_result* result, size_t index) {
  if (result == nullptr || index >= result->path_count) return 0;
  const rscan_result& r = result->filled();
  // `[LINE,"text"]`: the quote before the path's own is the previous
  // path's closing one, followed by `],[`, or the key's, followed by `:[[`;
  // the digits run from there to the comma before the path's quote.
  const size_t k = r.first_path_quote() + 2 * index;
  const char* text = r.lists_text.data();
  uint64_t line = 0;
  for (size_t i = r.quote(k - 1) + 4, end = r.quote(k) - 1; i < end; ++i) {
    line = line * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return line;
}

const char* rscan_result_path_text(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->path_count) return none(length);
  const rscan_result& r = result->filled();
  return r.string(r.first_path_quote() + 2 * index, length);
}

}  // extern "C"
