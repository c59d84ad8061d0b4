// Whole-file preparation and line numbering.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace rscan::syntax {

// Prepares a whole source file for lexing: drops a leading byte-order mark
// and an interpreter line (`#!...`, but not an inner attribute `#![...]`),
// never a line feed. Everything dropped lies at the front, so the prepared
// text is a suffix of `source`; line numbers counted in it equal those of
// the source.
std::string_view prepare_source(std::string_view source);

// Line numbers of byte offsets in one text. Only U+000A ends a line.
class LineTable {
 public:
  // One pass over `text`.
  void build(std::string_view text);
  // Starts a table to be filled by the lexer for a text of `text_size`
  // bytes: returns room for one line start per byte past the first line's,
  // which is written. The lexer writes the offset after each line feed in
  // order, then calls end_recording with the end of what it wrote. Writing
  // past that end (in the room) is allowed, so a line feed can be recorded
  // without a test: write the offset, move on only after a line feed.
  uint32_t* begin_recording(size_t text_size);
  void end_recording(const uint32_t* end) { size_ = static_cast<size_t>(end - data_); }
  // 1 + the number of line feeds before byte offset `pos`. Queries that
  // move forward through the text (as the walk's mostly do) are answered
  // from near the previous answer's line.
  uint64_t line_of(uint32_t pos) const;
  // Offset 0 and the offset just after each line feed.
  std::span<const uint32_t> starts() const { return {data_, size_}; }
  // 1-based column of `pos` in characters, for messages.
  uint64_t column_of(std::string_view text, uint32_t pos) const;
  // Gives the memory back when it has room for more than `keep` starts.
  void release_if_larger(size_t keep);

  LineTable() = default;
  LineTable(const LineTable&) = delete;
  LineTable& operator=(const LineTable&) = delete;
  ~LineTable();

 private:
  // Mapped straight from the kernel (syntax/pages.h): room for a start per
  // byte of the text costs only the pages the starts written touch.
  uint32_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // in starts
  // Index in the starts of the line of the previous query.
  mutable size_t hint_ = 0;
};

}  // namespace rscan::syntax
