#include "tree/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace rscan::tree {

namespace {

constexpr const char* not_regular = "not a regular file";

std::string too_large(uint64_t size, uint64_t max_size) {
  return "larger than the limit of " + std::to_string(max_size) + " bytes (" + std::to_string(size) +
         " bytes; see --max-filesize)";
}

// Closes a descriptor however the read ends.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

void ReadBuffer::release() {
  last_directory_.reset();
  data_.reset();
  size_ = capacity_ = 0;
}

bool ReadBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[capacity]);
  if (bigger == nullptr) return false;
  if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
  return true;
}

std::string ReadBuffer::read(const FileEntry& file, uint64_t max_size) {
  size_ = 0;
  if (file.error != 0) return std::strerror(file.error);
  // The walk saw a FIFO, socket or device: it is not even opened, since
  // opening some devices has effects of its own.
  if (file.not_regular) return not_regular;
  // Never blocking (a FIFO opened for reading waits for a writer
  // otherwise), never becoming the controlling terminal, and, inside a
  // walk, never through a link unless links are followed.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Closer fd{-1};
  if (file.directory == nullptr && file.directory_fd == nullptr) {
    // A file named by the user, through a link as a user means it. Its
    // kind is looked at before it is opened.
    struct stat status;
    if (stat(file.path.c_str(), &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return not_regular;
    fd.fd = open(file.path.c_str(), flags);
  } else {
    if (!file.follow) flags |= O_NOFOLLOW;
    std::shared_ptr<DirFd> directory = file.directory_fd;
    if (directory == nullptr) {
      int error = 0;
      directory = file.directory->open(error);
      if (directory == nullptr) return std::strerror(error);
      last_directory_ = directory;
    }
    fd.fd = openat(directory->fd, file.path.c_str() + file.name_at, flags);
  }
  if (fd.fd < 0) return std::strerror(errno);
  struct stat status;
  if (fstat(fd.fd, &status) != 0) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return not_regular;
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (size > max_size) return too_large(size, max_size);
  // One byte more than the size, so that the end of the file is seen by
  // the read after the one that fills it.
  if (!reserve(static_cast<size_t>(size) + 1)) return std::strerror(ENOMEM);
  for (;;) {
    if (size_ == capacity_) {
      // The file grew while being read.
      if (size_ > max_size) return too_large(size_, max_size);
      if (!reserve(capacity_ * 2)) return std::strerror(ENOMEM);
    }
    const ssize_t got = ::read(fd.fd, data_.get() + size_, capacity_ - size_);
    if (got > 0) {
      const size_t asked = capacity_ - size_;
      size_ += static_cast<size_t>(got);
      // A regular file reads short only at its end: a file of the size
      // fstat gave is read in one call.
      if (static_cast<size_t>(got) < asked && size_ == size) break;
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return std::strerror(errno);
    }
  }
  if (size_ > max_size) return too_large(size_, max_size);
  return {};
}

}  // namespace rscan::tree
