#include "wire/lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "syntax/pages.h"

namespace rscan {

bool open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and the lower ones are open.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
#if defined(__SSE2__)
    // Runs of ASCII, 64 bytes at a time (one test of the four blocks'
    // high bits together), then sixteen.
    while (end - p >= 64) {
      const auto* q = reinterpret_cast<const __m128i*>(p);
      const __m128i high = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                        _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
      if (_mm_movemask_epi8(high) != 0) break;
      p += 64;
    }
    while (end - p >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) p += 16;
    if (p == end) break;
#endif
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const auto is_continuation = [](unsigned b) { return (b & 0xC0) == 0x80; };
    const size_t left = static_cast<size_t>(end - p);
    if (c < 0xC2) return false;  // A continuation byte, or an overlong lead.
    if (c < 0xE0) {
      if (left < 2 || !is_continuation(p[1])) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (left < 3) return false;
      // E0 needs A0..BF (shorter forms are overlong); ED needs 80..9F
      // (above are surrogates).
      const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned high = c == 0xED ? 0x9F : 0xBF;
      if (p[1] < low || p[1] > high || !is_continuation(p[2])) return false;
      p += 3;
    } else if (c < 0xF5) {
      if (left < 4) return false;
      // F0 needs 90..BF (shorter forms are overlong); F4 needs 80..8F
      // (above is beyond U+10FFFF).
      const unsigned low = c == 0xF0 ? 0x90 : 0x80;
      const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
      if (p[1] < low || p[1] > high || !is_continuation(p[2]) || !is_continuation(p[3])) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// The line buffer's first size: address space only until lines fill it.
constexpr size_t kFirstLineBuffer = size_t{1} << 20;

}  // namespace

LineReader::~LineReader() { syntax::unmap_pages(buffer_, capacity_); }

Status LineReader::read_line(std::optional<std::string_view>& line) {
  std::optional<std::span<char>> writable;
  Status status = read_line(writable);
  if (writable) {
    line.emplace(writable->data(), writable->size());
  } else {
    line.reset();
  }
  return status;
}

Status LineReader::read_line(std::optional<std::span<char>>& line) {
  for (;;) {
    char* data = buffer_;
    if (scanned_ < end_) {
      const void* lf = std::memchr(data + scanned_, '\n', end_ - scanned_);
      if (lf != nullptr) {
        const size_t lf_at = static_cast<size_t>(static_cast<const char*>(lf) - data);
        size_t length = lf_at - start_;
        if (length > 0 && data[start_ + length - 1] == '\r') --length;
        line.emplace(data + start_, length);
        start_ = scanned_ = lf_at + 1;
        break;
      }
      scanned_ = end_;
    }
    if (at_end_) {
      if (start_ == end_) {
        line.reset();
        return Status::success();
      }
      line.emplace(data + start_, end_ - start_);
      start_ = scanned_ = end_;
      break;
    }
    if (Status status = fill(); !status.ok()) return status;
  }
  if (!is_valid_utf8(std::string_view(line->data(), line->size()))) {
    return Status::failure("stream did not contain valid UTF-8");
  }
  return Status::success();
}

Status LineReader::fill() {
  // Bytes before start_ belong to lines already handed out.
  if (start_ > 0) {
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    scanned_ -= start_;
    start_ = 0;
  }
  constexpr size_t min_read = 64 * 1024;
  if (capacity_ - end_ < min_read) {
    // Twice the size, or under an address-space limit at least room for
    // the next read.
    const size_t least = syntax::whole_pages(std::max(end_ + min_read, kFirstLineBuffer));
    const size_t wanted = std::max(capacity_ * 2, least);
    size_t capacity = 0;
    buffer_ = static_cast<char*>(buffer_ == nullptr
                                     ? syntax::map_pages_at_least(wanted, least, capacity)
                                     : syntax::remap_pages_at_least(buffer_, capacity_, wanted, least, capacity));
    capacity_ = capacity;
  }
  // At most this much per read, though the buffer may have room for more:
  // the lines are then decoded, lexed and parsed while the bytes just read
  // are still in the processor's cache. (Reading megabytes at once, the
  // first lines pushed the last ones out before they were reached.)
  constexpr size_t max_read = 256 * 1024;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_ + end_, std::min(capacity_ - end_, max_read));
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return Status::success();
    }
    if (n == 0) {
      at_end_ = true;
      return Status::success();
    }
    if (errno != EINTR) return Status::failure(std::string("read from standard input failed: ") + std::strerror(errno));
  }
}

LineWriter::LineWriter(int fd, size_t capacity) : fd_(fd), buffer_(new char[capacity]), capacity_(capacity) {}

Status LineWriter::write(std::string_view piece) {
  // An empty piece (whose data may be null) changes nothing.
  if (piece.empty()) return Status::success();
  if (piece.size() > capacity_ - size_) {
    if (Status status = flush(); !status.ok()) return status;
  }
  if (piece.size() >= capacity_) return write_all(piece.data(), piece.size());
  const size_t before = size_;
  std::memcpy(buffer_.get() + size_, piece.data(), piece.size());
  size_ += piece.size();
  // memrchr, not string_view::rfind, which looks at one byte at a time.
  const void* last_lf = memrchr(piece.data(), '\n', piece.size());
  if (last_lf == nullptr) return Status::success();
  const size_t complete = before + static_cast<size_t>(static_cast<const char*>(last_lf) - piece.data()) + 1;
  Status status = write_all(buffer_.get(), complete);
  std::memmove(buffer_.get(), buffer_.get() + complete, size_ - complete);
  size_ -= complete;
  return status;
}

Status LineWriter::write_line(std::span<const std::string_view> pieces) {
  iovec parts[16];
  size_t count = 0;
  if (size_ > 0) parts[count++] = {buffer_.get(), size_};
  size_ = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (count == std::size(parts)) {
      // More pieces than one call takes: the line feed is in a later call.
      if (Status status = write_all(parts, count); !status.ok()) return status;
      count = 0;
    }
    parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  return write_all(parts, count);
}

Status LineWriter::flush() {
  const size_t size = size_;
  size_ = 0;
  return write_all(buffer_.get(), size);
}

Status LineWriter::write_all(iovec* parts, size_t count) {
  size_t written = 0;
  for (;;) {
    // Drop what was written (and empty parts): whole parts, then the front
    // of the next.
    while (count > 0 && written >= parts->iov_len) {
      written -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count == 0) return Status::success();
    parts->iov_base = static_cast<char*>(parts->iov_base) + written;
    parts->iov_len -= written;
    const ssize_t n = ::writev(fd_, parts, static_cast<int>(count));
    if (n > 0) {
      written = static_cast<size_t>(n);
    } else if (n == 0) {
      return Status::failure("write to standard output failed: nothing was written");
    } else if (errno != EINTR) {
      return Status::failure(std::string("write to standard output failed: ") + std::strerror(errno));
    } else {
      written = 0;
    }
  }
}

Status LineWriter::write_all(const char* data, size_t size) {
  iovec part{const_cast<char*>(data), size};
  return write_all(&part, 1);
}

}  // namespace rscan
