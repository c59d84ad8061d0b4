// The scan of one source file: what its items define, what its `use`
// declarations import, and every path it mentions.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/records.h"

namespace rscan::syntax {
class TokenArray;
class LineTable;
class Arena;
}  // namespace rscan::syntax

namespace rscan {

// The record of one walk. Lists are only appended to, in walk order.
struct Scan {
  std::vector<ExcludedRange> excluded;
  std::vector<std::string> definitions;
  std::vector<ImportPair> import_pairs;
  std::vector<PathRecord> paths;
};

// Parses `source` (a whole file) and walks it with `scan`, whose `excluded`
// is already set. Returns false with the parser's message in `error` when the
// source is not accepted; the lists may then hold partial results.
[[nodiscard]] bool scan_source(std::string_view source, Scan& scan, std::string& error);

// A growing text buffer for the JSON lists below. It grows with realloc,
// which for a large buffer remaps its pages instead of copying them, and
// writes go through a raw pointer: room() makes space, commit() keeps it.
// An empty buffer's view may have a null data pointer.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { std::free(data_); }

  // Room for `size` more bytes at the end; valid until the next call.
  char* room(size_t size) {
    if (capacity_ - size_ < size) grow(size);
    return data_ + size_;
  }
  // Keeps what was written in the room up to `end`.
  void commit(const char* end) { size_ = static_cast<size_t>(end - data_); }
  std::string_view view() const { return {data_, size_}; }
  // The text, to change in place (its size stays).
  char* data() { return data_; }
  bool empty() const { return size_ == 0; }
  // The bytes it holds, written or not.
  size_t capacity() const { return capacity_; }
  // Trades memory and text with `other`, so that text can change owner
  // without being copied.
  void swap(TextBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  // Empties the buffer; gives its memory back when it has grown past
  // `keep` bytes, so one large request does not pin it.
  static constexpr size_t kKeep = size_t{1} << 20;
  void clear(size_t keep = kKeep) {
    size_ = 0;
    if (capacity_ > keep) {
      std::free(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }

 private:
  void grow(size_t size);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The three lists of a reply as JSON text, written by the walk itself for
// the request service: each holds its list's entries separated by commas,
// without the brackets, e.g. `[3,"fmt::foo"],[4,"x"]` for paths. Nothing in
// them needs escaping: every name is an identifier (or `*`, `Self`, `doc`),
// and identifiers hold no quote, backslash or control character.
struct ScanText {
  TextBuffer definitions;
  TextBuffer imports;
  TextBuffer paths;

  void clear() {
    definitions.clear();
    imports.clear();
    paths.clear();
  }
};

// As scan_source, but writes the lists as JSON text into `text` (cleared
// first), in the same order and with the same entries as a Scan would get.
[[nodiscard]] bool scan_source_text(std::string_view source, const std::vector<ExcludedRange>& excluded, ScanText& text,
                                    std::string& error);

// Prepares and lexes `source` in this thread's working memory and hands the
// prepared text, its tokens, line table and an empty arena to `walk`, which
// parses and walks it (another walk than the lists', such as the symbol
// scan's); returns what `walk` returns, or false with `error` set when the
// source does not lex.
using PreparedWalk = bool (*)(void* context, std::string_view text, syntax::TokenArray& tokens,
                              const syntax::LineTable& lines, syntax::Arena& arena, std::string& error);
[[nodiscard]] bool scan_source_with(std::string_view source, std::string& error, PreparedWalk walk, void* context);

}  // namespace rscan
