// A file's record in the two output formats, and the writer of standard
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rscan/rscan.h"
#include "tree/options.h"

namespace rscan::tree {

// Where `text` stops being UTF-8: the line and column (both from 1, the
// column counted in characters) of the first byte that is not part of a
// well-formed character. `valid` when there is none.
struct Utf8Check {
  bool valid = true;
  size_t line = 0;
  size_t column = 0;
};
Utf8Check check_utf8(std::string_view text);

// Appends the record of a file that was scanned: in JSON, the filter's reply
// for the file (`rscan_result_reply_json`) with "file" first and only the
// lists asked for; in text, the file's name and its lists, one group each.
void append_result(std::string& out, Format format, const Lists& lists, std::string_view path,
                   const rscan_result& result);

// Appends the record of a file that could not be scanned, with the reason.
void append_error(std::string& out, Format format, std::string_view path, std::string_view message);

// Why and where a source was not accepted: `kind` is one of the names of
// error_kind_name, `line` and `column` are 0 when there is no place.
struct ErrorFacts {
  std::string_view kind;
  uint64_t line = 0;
  uint64_t column = 0;
};

// The same record with the facts beside the message: in JSON, "kind" (when
// given) and, when there is a place, "line" and "column" after "error"; in
// the text lines, the place after the file's name ("FILE:LINE:COLUMN:").
void append_error(std::string& out, Format format, std::string_view path, std::string_view message,
                  const ErrorFacts& facts);

// The record of a file the library did not accept: its message, kind, line
// and column.
void append_scan_error(std::string& out, Format format, std::string_view path, const rscan_result& result);

// The name of an RSCAN_ERROR_* value in records: "not_rust", "too_deep",
// "not_utf8", "too_large" (and "unknown" for any other), as the Python
// module names them.
std::string_view error_kind_name(int kind);

// Appends `text` as a JSON string: quoted, with quotes, backslashes and
// control characters escaped, and each byte that is not part of well-formed
// UTF-8 replaced by U+FFFD (a file name need not be UTF-8; JSON must be).
void append_json_string(std::string& out, std::string_view text);

// Writes to a file descriptor through a buffer. The first failure is kept
// and everything after it is dropped.
class OutputWriter {
 public:
  explicit OutputWriter(int fd) : fd_(fd) { buffer_.reserve(capacity); }
  // A writer that appends everything to `*capture` (the tag lines of a run,
  // sorted before they are written).
  explicit OutputWriter(std::string* capture) : fd_(-1), capture_(capture) {}
  void write(std::string_view text);
  // Writes `count` texts in order: through the buffer when they fit in it,
  // else with what the buffer holds in one gathering write (`writev`), so
  // that large runs of records are not copied first.
  void write_all(const std::string_view* texts, size_t count);
  void flush();
  bool pending() const { return !buffer_.empty(); }
  // The errno of the first failed write, or 0.
  int error() const { return error_; }
  // The descriptor written to (-1 for a capture), for writers that write
  // beside this one (then flushed); `fail` keeps their first failure.
  int fd() const { return fd_; }
  void fail(int error) {
    if (error_ == 0) error_ = error;
  }

 private:
  static constexpr size_t capacity = 1 << 16;
  void write_out(std::string_view text);
  int fd_;
  int error_ = 0;
  std::string* capture_ = nullptr;
  std::string buffer_;
};

}  // namespace rscan::tree
