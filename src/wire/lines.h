// The standard streams of the request service: lines in, replies out, with
// every reply handed to the OS complete as soon as its line feed is written.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rscan {

// The outcome of a step that can fail: success, or a message.
class [[nodiscard]] Status {
 public:
  static Status success() { return Status(true, {}); }
  static Status failure(std::string message) { return Status(false, std::move(message)); }

  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  Status(bool ok, std::string message) : ok_(ok), message_(std::move(message)) {}

  bool ok_;
  std::string message_;
};

// Opens each of the file descriptors 0, 1 and 2 that is not open on
// /dev/null. Returns false when that fails.
[[nodiscard]] bool open_standard_streams();

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Reads lines from a file descriptor. A line ends at a line feed, which is
// removed with one carriage return before it; a last line without a line
// feed is taken as it is. Lines have no length limit, and every byte is read
// once and moved at most once more, whatever their length.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Sets `line` to the next line, valid until the next call, or to nullopt
  // at the end of input. Fails on a read error or a line that is not UTF-8.
  Status read_line(std::optional<std::string_view>& line);
  // The same, with the line's bytes writable (for decoding in place).
  Status read_line(std::optional<std::span<char>>& line);

 private:
  // Reads more input after the pending bytes, growing the buffer as needed.
  Status fill();

  int fd_;
  // Mapped from the kernel: it grows by remapping, never by copying a long
  // line, and only the pages that lines have filled are backed.
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  // The pending bytes are [start_, end_); [start_, scanned_) holds no LF.
  size_t start_ = 0;
  size_t scanned_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
};

// Writes to a file descriptor through a buffer. Whenever a piece holds a line
// feed, everything up to its last line feed is handed to write(2) at once; a
// piece that does not fit in the free room flushes the buffer first, and one
// at least as big as the buffer is written directly.
class LineWriter {
 public:
  static constexpr size_t default_capacity = 64 * 1024;

  explicit LineWriter(int fd, size_t capacity = default_capacity);

  Status write(std::string_view piece);
  // Writes one whole line given as pieces, the last ending in its line feed
  // and none other holding one: whatever is buffered, then the pieces, are
  // handed to the system by writev(2), at once for up to 15 pieces, without
  // being copied into the buffer or searched for line feeds.
  Status write_line(std::span<const std::string_view> pieces);
  // Writes out whatever is buffered.
  Status flush();

 private:
  Status write_all(const char* data, size_t size);
  Status write_all(iovec* parts, size_t count);

  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace rscan
