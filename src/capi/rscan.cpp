// The C interface of librscan (include/rscan/rscan.h) over the scan layer.
//
// A scan runs as the filter's does: the walk writes the reply's three lists
// as JSON text into the thread's own buffers. The result then takes those
// buffers over, without copying them (the thread gets them back when the
// result is freed), and one block with room for
//   - the place of every quote in the lists, so that a string's start and
//     end are two loads;
//   - the reply text, the filter's line byte for byte (and a NUL).
// Both are written on first use. Reading a list first turns every quote of
// the lists' text into a NUL, in place, in one pass at memory speed: each
// string then stands where the walk wrote it, ended by a NUL where its
// closing quote was. Asking for the reply first joins the lists between
// their keys (turning those NULs back into quotes if the lists were read).
// So a caller that reads the lists never copies them, and one that wants
// the reply copies them once, as the filter's write does. The room is
// taken with the result, so neither allocates (or fails). Nothing in the
// lists' text needs unescaping and no name holds a NUL (see ScanText), so
// each string is the text between a pair of quotes, and a path's line is
// the number just before its opening quote.
#include "rscan/rscan.h"
#include "capi/results.h"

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
// and each thread keeps the largest it freed (up to 256 MiB) for its next
// large result: the pages of a fresh mapping cost a fault each (about as
// much as the scan's own work on them), and a run of large sources would
// otherwise pay it for every result. The kept block is given back when a
// result needs less than a quarter of it, so one large source does not pin
// its memory for a run of ordinary ones, and when the thread ends. (Handing
// its pages to the kernel to take back at need, MADV_FREE, cost about as
// much as the faults it saved.)
class Block {
 public:
  // Blocks from this size on are mapped; below it malloc serves them from
  // memory it already has.
  static constexpr size_t kMapped = size_t{1} << 20;
  // The largest block a thread keeps.
  static constexpr size_t kKeep = size_t{256} << 20;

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
  return Block(static_cast<char*>(rscan::syntax::try_map_pages(mapped)), mapped);
}

void Block::give_back() {
  if (size_ == 0) {
    std::free(data_);
    return;
  }
  SpareBlock& spare = spare_block();
  if (size_ > kKeep || spare.size > size_) {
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
  // Why the source was not accepted: `fixed_error` when set (a message
  // that takes no memory of its own, for when memory has run out), else
  // `error`. Empty when ok.
  std::string error;
  const char* fixed_error = nullptr;

  // The lists' text as the walk wrote it, taken over from the thread.
  rscan::ScanText lists;
  size_t definition_count = 0;
  size_t import_count = 0;
  size_t path_count = 0;
  // Room for the quotes' places and the reply; empty when not ok.
  Block block;
  // The place of each quote of the lists in its own list's text, the
  // definitions' first, then the imports', then the paths': 32 bits wide
  // unless a list takes 4 GiB or more. Written by mark().
  uint32_t* quotes32 = nullptr;
  uint64_t* quotes64 = nullptr;
  // The line of each path (a source has fewer than 2^32 lines). Written by
  // mark().
  uint32_t* lines = nullptr;
  // The first quote of each list's entries.
  size_t first_import_quote = 0;
  size_t first_path_quote = 0;
  // Written by join().
  char* reply = nullptr;
  size_t reply_length = 0;

  mutable std::atomic<bool> is_marked{false};
  mutable std::atomic<bool> is_joined{false};
  mutable std::mutex writing;

  rscan_result() = default;
  rscan_result(const rscan_result&) = delete;
  rscan_result& operator=(const rscan_result&) = delete;
  ~rscan_result();

  bool ok() const { return kind == RSCAN_ERROR_NONE; }
  const char* error_text() const { return fixed_error != nullptr ? fixed_error : error.c_str(); }
  size_t error_length() const { return fixed_error != nullptr ? std::strlen(fixed_error) : error.size(); }

  // The result with its lists' quotes turned into NULs and their places
  // written, or with its reply written: each once, by whichever thread asks
  // first (the others wait for it). After that, one load. (std::call_once
  // would cost two thread-local stores and a call on every read.)
  const rscan_result& marked() const {
    if (!is_marked.load(std::memory_order_acquire)) [[unlikely]] write_once(&rscan_result::mark, is_marked);
    return *this;
  }
  const rscan_result& joined() const {
    if (!is_joined.load(std::memory_order_acquire)) [[unlikely]] write_once(&rscan_result::join, is_joined);
    return *this;
  }

  // The place of quote `k`; the result must be marked.
  size_t quote(size_t k) const { return quotes32 != nullptr ? quotes32[k] : quotes64[k]; }

  // The string in `text` between quotes `k` and `k + 1`, with its length;
  // the result must be marked.
  const char* string(const rscan::TextBuffer& text, size_t k, size_t* length) const {
    const size_t begin = quote(k) + 1;
    if (length != nullptr) *length = quote(k + 1) - begin;
    return text.view().data() + begin;
  }

 private:
  [[gnu::noinline, gnu::cold]] void write_once(void (rscan_result::*write)(), std::atomic<bool>& done) const;
  void mark();
  void join();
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

// Records that `source` is not UTF-8, with the place of its first byte that
// does not begin a well-formed character.
void fail_utf8(rscan_result& result, std::string_view source) {
  result.kind = RSCAN_ERROR_NOT_UTF8;
  const std::string_view before = source.substr(0, first_invalid_utf8(source));
  const size_t line_start = before.rfind('\n') + 1;  // 0 when there is none
  result.line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
  uint64_t column = 1;
  for (size_t i = line_start; i < before.size(); ++i) column += (static_cast<unsigned char>(before[i]) & 0xC0) != 0x80;
  result.column = column;
  result.error = "the source is not UTF-8 at line " + std::to_string(result.line) + ", column " + std::to_string(column);
}

// Records that an argument is not one the call takes.
void fail_argument(rscan_result& result, std::string message) {
  result.kind = RSCAN_ERROR_INVALID_ARGUMENT;
  result.error = "invalid argument: " + std::move(message);
}

// Checks the arguments of a scan before anything is read through them;
// false, with the reason in `result`, when one of them cannot be right. A
// count of ranges is taken only when its ranges fit in the address space
// from where they start, so that nothing computed from it can wrap.
bool check_arguments(rscan_result& result, const char* source, size_t length, const rscan_range* excluded,
                     size_t excluded_count) {
  if (source == nullptr && length != 0) {
    fail_argument(result, "source is NULL but length is " + std::to_string(length));
    return false;
  }
  if (source != nullptr && reinterpret_cast<uintptr_t>(source) > UINTPTR_MAX - length) {
    fail_argument(result, "length is " + std::to_string(length) + ", beyond the end of the address space");
    return false;
  }
  if (excluded == nullptr && excluded_count != 0) {
    fail_argument(result, "excluded is NULL but excluded_count is " + std::to_string(excluded_count));
    return false;
  }
  if (excluded_count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(rscan_range) ||
      (excluded != nullptr &&
       reinterpret_cast<uintptr_t>(excluded) > UINTPTR_MAX - excluded_count * sizeof(rscan_range))) {
    fail_argument(result, "excluded_count is " + std::to_string(excluded_count) +
                              ", more ranges than the address space holds");
    return false;
  }
  return true;
}

// Records that memory ran out, in a result that may have been half filled.
void fail_out_of_memory(rscan_result& result, size_t size) {
  // A fresh result: nothing of the failed scan is kept.
  result.~rscan_result();
  new (&result) rscan_result;
  result.kind = RSCAN_ERROR_OUT_OF_MEMORY;
  try {
    result.error = size != 0 ? "out of memory: failed to allocate " + std::to_string(size) + " bytes" : "out of memory";
  } catch (const std::bad_alloc&) {
    result.fixed_error = "out of memory";
  }
}

constexpr std::string_view kOpenDefinitions = "{\"definitions\":[";
constexpr std::string_view kOpenImports = "],\"imports\":[";
constexpr std::string_view kOpenPaths = "],\"paths\":[";
constexpr std::string_view kClose = "]}";

// Turns each quote of `text` into a NUL and writes its place to `quotes`;
// returns the next free place in `quotes`. Offset is uint32_t or uint64_t.
template <typename Offset>
Offset* mark_quotes(rscan::TextBuffer& buffer, Offset* quotes) {
  char* text = buffer.data();
  const size_t size = buffer.view().size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i is_quote = _mm_cmpeq_epi8(bytes, quote);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(is_quote));
    if (mask == 0) continue;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), _mm_andnot_si128(is_quote, bytes));
    for (; mask != 0; mask &= mask - 1) *quotes++ = static_cast<Offset>(i + static_cast<size_t>(std::countr_zero(mask)));
  }
#endif
  for (; i < size; ++i) {
    if (text[i] == '"') {
      text[i] = '\0';
      *quotes++ = static_cast<Offset>(i);
    }
  }
  return quotes;
}

// Copies `text` to `out`, turning NULs back into quotes; returns the end.
char* copy_restoring_quotes(std::string_view text, char* out) {
  const char* in = text.data();
  const size_t size = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128();
  const __m128i quote = _mm_set1_epi8('"');
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i is_nul = _mm_cmpeq_epi8(bytes, nul);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(bytes, _mm_and_si128(is_nul, quote)));
  }
#endif
  for (; i < size; ++i) out[i] = in[i] == '\0' ? '"' : in[i];
  return out + size;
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

// Takes the lists' text over from the thread's buffers, and room for the
// quotes' places and the reply. Throws std::bad_alloc when memory runs out.
void take_lists(rscan::ScanText& text, rscan_result& r) {
  const std::string_view definitions = text.definitions.view();
  const std::string_view imports = text.imports.view();
  const std::string_view paths = text.paths.view();
  r.definition_count = count_quotes(definitions) / 2;
  r.import_count = count_quotes(imports) / 4;
  r.path_count = count_quotes(paths) / 2;
  r.reply_length = kOpenDefinitions.size() + definitions.size() + kOpenImports.size() + imports.size() +
                   kOpenPaths.size() + paths.size() + kClose.size();
  r.first_import_quote = 2 * r.definition_count;
  r.first_path_quote = r.first_import_quote + 4 * r.import_count;
  const size_t quote_count = r.first_path_quote + 2 * r.path_count;
  const bool wide = std::max({definitions.size(), imports.size(), paths.size()}) > UINT32_MAX;
  // The places first, aligned as malloc and mmap align; then the lines and
  // the reply.
  const size_t quotes_bytes = quote_count * (wide ? sizeof(uint64_t) : sizeof(uint32_t));
  const size_t lines_bytes = r.path_count * sizeof(uint32_t);
  r.block = Block::take(quotes_bytes + lines_bytes + r.reply_length + 1);
  char* block = r.block.data();
  if (block == nullptr) throw std::bad_alloc();
  if (wide) {
    r.quotes64 = reinterpret_cast<uint64_t*>(block);
  } else {
    r.quotes32 = reinterpret_cast<uint32_t*>(block);
  }
  r.lines = reinterpret_cast<uint32_t*>(block + quotes_bytes);
  r.reply = block + quotes_bytes + lines_bytes;
  r.lists.definitions.swap(text.definitions);
  r.lists.imports.swap(text.imports);
  r.lists.paths.swap(text.paths);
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
  auto* result = new (std::nothrow) rscan_result;
  if (result == nullptr) return nullptr;
  try {
    // The buffers of the scan layer throw rather than abort when they
    // cannot grow, and are left ready for this thread's next scan.
    const rscan::syntax::ThrowWhenExhausted throws;
    if (check_arguments(*result, source, length, excluded, excluded_count)) {
      scan_into(*result, std::string_view(source != nullptr ? source : "", length), excluded, excluded_count);
    }
  } catch (const rscan::syntax::PagesExhausted& e) {
    fail_out_of_memory(*result, e.size());
  } catch (const std::exception&) {
    // Only allocation can fail here (std::bad_alloc, or std::length_error
    // for a vector that cannot be so large): the scan reports every other
    // problem as a value.
    fail_out_of_memory(*result, 0);
  }
  return result;
}

}  // namespace

rscan_result* rscan::capi::out_of_memory_result(size_t size) noexcept {
  auto* result = new (std::nothrow) rscan_result;
  if (result != nullptr) fail_out_of_memory(*result, size);
  return result;
}

rscan_result* rscan::capi::scan_error_result(std::string_view message) {
  auto* result = new rscan_result;
  try {
    fail_scan(*result, message);
  } catch (...) {
    delete result;
    throw;
  }
  return result;
}

namespace {

const char* none(size_t* length) {
  if (length != nullptr) *length = 0;
  return nullptr;
}

}  // namespace

rscan_result::~rscan_result() {
  block.give_back();
  // The lists' buffers go back to this thread for its next scan, when it
  // has none of its own (it has none while its last result lives) and they
  // are of the size a thread keeps; a larger one is freed now rather than
  // at the thread's next scan.
  rscan::ScanText& text = workspace().text;
  for (auto [mine, thread] : {std::pair{&lists.definitions, &text.definitions}, std::pair{&lists.imports, &text.imports},
                              std::pair{&lists.paths, &text.paths}}) {
    if (thread->capacity() == 0 && mine->capacity() <= rscan::TextBuffer::kKeep) mine->swap(*thread);
  }
}

void rscan_result::write_once(void (rscan_result::*write)(), std::atomic<bool>& done) const {
  const std::lock_guard<std::mutex> lock(writing);
  if (!done.load(std::memory_order_relaxed)) {
    (const_cast<rscan_result*>(this)->*write)();
    done.store(true, std::memory_order_release);
  }
}

void rscan_result::mark() {
  if (!ok()) return;
  if (quotes32 != nullptr) {
    mark_quotes(lists.paths, mark_quotes(lists.imports, mark_quotes(lists.definitions, quotes32)));
  } else {
    mark_quotes(lists.paths, mark_quotes(lists.imports, mark_quotes(lists.definitions, quotes64)));
  }
  // `[LINE,"text"],[LINE,"text"]`: a path's digits run from after the
  // previous path's closing quote and `],[` (or from the list's first `[`)
  // to the comma before its opening quote.
  const char* text = lists.paths.view().data();
  size_t begin = 1;
  for (size_t i = 0; i < path_count; ++i) {
    const size_t k = first_path_quote + 2 * i;
    uint32_t line = 0;
    for (size_t d = begin, end = quote(k) - 1; d < end; ++d) line = line * 10 + static_cast<uint32_t>(text[d] - '0');
    lines[i] = line;
    begin = quote(k + 1) + 4;
  }
}

void rscan_result::join() {
  if (!ok()) return;
  const bool restore = is_marked.load(std::memory_order_relaxed);
  char* p = reply;
  auto keys = [&p](std::string_view key) {
    std::memcpy(p, key.data(), key.size());
    p += key.size();
  };
  auto list = [&p, restore](const rscan::TextBuffer& text) {
    const std::string_view view = text.view();
    if (view.empty()) return;
    if (restore) {
      p = copy_restoring_quotes(view, p);
    } else {
      std::memcpy(p, view.data(), view.size());
      p += view.size();
    }
  };
  keys(kOpenDefinitions);
  list(lists.definitions);
  keys(kOpenImports);
  list(lists.imports);
  keys(kOpenPaths);
  list(lists.paths);
  keys(kClose);
  *p = '\0';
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
  return result != nullptr && !result->ok() ? result->error_text() : nullptr;
}

const char* rscan_result_error_message(const rscan_result* result, size_t* length) {
  if (result == nullptr || result->ok()) return none(length);
  if (length != nullptr) *length = result->error_length();
  return result->error_text();
}

int rscan_result_error_kind(const rscan_result* result) { return result != nullptr ? result->kind : RSCAN_ERROR_NONE; }

uint64_t rscan_result_error_line(const rscan_result* result) { return result != nullptr ? result->line : 0; }

uint64_t rscan_result_error_column(const rscan_result* result) { return result != nullptr ? result->column : 0; }

const char* rscan_result_reply_json(const rscan_result* result, size_t* length) {
  if (result == nullptr || !result->ok()) return none(length);
  if (length != nullptr) *length = result->reply_length;
  return result->joined().reply;
}

size_t rscan_result_definition_count(const rscan_result* result) {
  return result != nullptr ? result->definition_count : 0;
}

const char* rscan_result_definition(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->definition_count) return none(length);
  const rscan_result& r = result->marked();
  return r.string(r.lists.definitions, 2 * index, length);
}

size_t rscan_result_import_count(const rscan_result* result) { return result != nullptr ? result->import_count : 0; }

const char* rscan_result_import_local_name(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->import_count) return none(length);
  const rscan_result& r = result->marked();
  return r.string(r.lists.imports, r.first_import_quote + 4 * index, length);
}

const char* rscan_result_import_full_path(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->import_count) return none(length);
  const rscan_result& r = result->marked();
  return r.string(r.lists.imports, r.first_import_quote + 4 * index + 2, length);
}

size_t rscan_result_path_count(const rscan_result* result) { return result != nullptr ? result->path_count : 0; }

uint64_t rscan_result_path_line(const rscan_result* result, size_t index) {
  if (result == nullptr || index >= result->path_count) return 0;
  return result->marked().lines[index];
}

const char* rscan_result_path_text(const rscan_result* result, size_t index, size_t* length) {
  if (result == nullptr || index >= result->path_count) return none(length);
  const rscan_result& r = result->marked();
  return r.string(r.lists.paths, r.first_path_quote + 2 * index, length);
}

}  // extern "C"
