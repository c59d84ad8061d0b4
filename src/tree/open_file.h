// Reading one file to scan: opened without following a link the walk did
// not choose to follow and without blocking, checked to be a regular file
// of a size worth reading, then read whole in as few reads as its size
// needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tree/walk.h"

namespace rscan::tree {

// A reusable buffer for a file's text that leaves the room it grows by
// uninitialised: each byte is written once, by read().
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  size_t capacity() const { return capacity_; }
  // Gives the memory back (and the directory held open).
  void release();

  // Reads `file` whole, refusing one larger than `max_size` bytes. Empty
  // on success, else why the file was not read ("not a regular file",
  // "larger than ...", the errno's text).
  std::string read(const FileEntry& file, uint64_t max_size);

 private:
  // Grows to at least `capacity`; false when that memory cannot be had.
  bool reserve(size_t capacity);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  // The directory the last file was opened in again, held open for the
  // files after it in the same directory.
  std::shared_ptr<DirFd> last_directory_;
};

}  // namespace rscan::tree
