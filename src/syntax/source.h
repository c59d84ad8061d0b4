// Whole-file preparation and line numbering.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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
  // Starts a table to be filled by the lexer: returns the list of line
  // starts, holding only the first line's, for the offsets after each line
  // feed to be appended in order.
  std::vector<uint32_t>& begin_recording() {
    starts_.clear();
    starts_.push_back(0);
    hint_ = 0;
    return starts_;
  }
  // 1 + the number of line feeds before byte offset `pos`. Queries that
  // move forward through the text (as the walk's mostly do) are answered
  // from the previous answer's line without a search.
  uint64_t line_of(uint32_t pos) const;
  const std::vector<uint32_t>& starts() const { return starts_; }
  // 1-based column of `pos` in characters, for messages.
  uint64_t column_of(std::string_view text, uint32_t pos) const;

 private:
  // Offset 0 and the offset just after each line feed.
  std::vector<uint32_t> starts_;
  // Index in starts_ of the line of the previous query.
  mutable size_t hint_ = 0;
};

}  // namespace rscan::syntax
