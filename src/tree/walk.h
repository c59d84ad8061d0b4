// The walk of a directory tree: which files under a directory are scanned,
// found on several threads and given out in the order of their paths.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tree/ignore.h"

namespace rscan::tree {

// An open directory, closed when the last holder lets it go.
struct DirFd {
  explicit DirFd(int descriptor) : fd(descriptor) {}
  ~DirFd();
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int fd;
};

// A directory met by the walk, known by its name in its parent and by its
// device and inode, so that it can be opened again, relative to its parent,
// after its descriptor was closed (a file found early may be read late),
// however deep it lies: no path longer than one name is ever opened.
class Directory {
 public:
  // The top of a walk, opened by `path` (following a link there, as a
  // directory named by the user is meant).
  Directory(std::string path, dev_t device, ino_t inode);
  // The subdirectory `name` of `parent`.
  Directory(std::shared_ptr<Directory> parent, std::string name, dev_t device, ino_t inode, bool follow);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The open directory: the one still held elsewhere, or opened again
  // from the nearest open directory above. Null with `error` set when it
  // cannot be opened, or is no longer the directory that was walked.
  std::shared_ptr<DirFd> open(int& error);
  // Makes `fd` the descriptor open() hands out while someone holds it.
  void remember(const std::shared_ptr<DirFd>& fd);

  const Directory* parent() const { return parent_.get(); }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  std::shared_ptr<DirFd> cached();

  std::shared_ptr<Directory> parent_;
  std::string name_;
  dev_t device_;
  ino_t inode_;
  bool follow_ = false;
  std::mutex mutex_;
  std::weak_ptr<DirFd> fd_;
};

// A file to scan.
struct FileEntry {
  // As written in its record.
  std::string path;
  // Where it is opened: relative to its directory, under the name that
  // starts at `name_at` in `path`: through `directory_fd` while the walk
  // holds the directory open, else through `directory`, opened again. With
  // neither, by `path` itself (a file named by the user, through a link if
  // it is one).
  std::shared_ptr<Directory> directory;
  size_t name_at = 0;
  std::shared_ptr<DirFd> directory_fd;
  // Whether a link is followed when the file is opened (--follow).
  bool follow = false;
  // The errno of finding the file, or 0; `not_regular` when the walk saw
  // that it is not a regular file (nothing of it is then opened).
  int error = 0;
  bool not_regular = false;
};

// Takes each file as it is found; false stops the walk (output can no
// longer be written).
using FileSink = std::function<bool(FileEntry&&)>;

struct WalkSettings {
  // Hidden entries (names starting with '.') are entered and scanned.
  bool hidden = false;
  // No ignore file is read and `target` directories are entered.
  bool no_ignore = false;
  // Symbolic links are followed, each directory entered once, and a link
  // back to a directory above reported as a loop.
  bool follow = false;
  // Threads that read directories ahead of the files' order; 0 reads
  // each directory when its turn comes.
  unsigned readers = 0;
  // Files keep their Directory, to be opened again after the walk (when
  // files are collected first); otherwise a file holds only its open
  // directory, which spares the walk a shared count per file.
  bool keep_directories = false;
  // The -g/--glob globs (may be empty) and the rules of ignore files.
  const GlobSet* globs = nullptr;
  IgnoreOptions ignore;
};

// What a walk could not search or read, as "PATH: why", and the ignore
// engine's warnings, in the order they were met.
struct WalkProblems {
  // Directories that could not be searched: the run's status says so.
  std::vector<std::string> errors;
  // Ignore files that were skipped: reported, the status unchanged.
  std::vector<std::string> warnings;
};

// Asks the run to stop (from a signal handler: async-signal-safe): the
// walk gives out no more files, the scan starts no more, and the records
// scanned are written, in order, before the run ends.
void request_stop(int signal) noexcept;
// The signal that asked, or 0.
int stop_requested() noexcept;

// Walks the directory at `path`, whose files are named from `shown`
// ("" names them without a prefix), giving `sink` its .rs files in the
// order of their paths (bytewise), each once.
void walk_tree(const std::string& shown, const std::string& path, const WalkSettings& settings,
               const FileSink& sink, WalkProblems& problems);

}  // namespace rscan::tree
