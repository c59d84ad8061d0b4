#include "tree/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

namespace rscan::tree {

namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void request_stop(int signal) noexcept { stop_signal.store(signal, std::memory_order_relaxed); }

int stop_requested() noexcept { return stop_signal.load(std::memory_order_relaxed); }

DirFd::~DirFd() {
  if (fd >= 0) close(fd);
}

Directory::Directory(std::string path, dev_t device, ino_t inode)
    : name_(std::move(path)), device_(device), inode_(inode) {}

Directory::Directory(std::shared_ptr<Directory> parent, std::string name, dev_t device, ino_t inode, bool follow)
    : parent_(std::move(parent)), name_(std::move(name)), device_(device), inode_(inode), follow_(follow) {}

Directory::~Directory() {
  // A deep chain of directories is let go one at a time, not by a nest of
  // destructors as deep as the tree: while one thread lets go of a chain,
  // each directory that dies there leaves its parent to this loop.
  thread_local std::vector<std::shared_ptr<Directory>> parents;
  thread_local bool letting_go = false;
  if (parent_ == nullptr) return;
  parents.push_back(std::move(parent_));
  if (letting_go) return;
  letting_go = true;
  while (!parents.empty()) {
    std::shared_ptr<Directory> parent = std::move(parents.back());
    parents.pop_back();
    parent.reset();
  }
  letting_go = false;
}

std::shared_ptr<DirFd> Directory::cached() {
  std::lock_guard lock(mutex_);
  return fd_.lock();
}

void Directory::remember(const std::shared_ptr<DirFd>& fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
}

std::shared_ptr<DirFd> Directory::open(int& error) {
  // The directories from this one up to the nearest that is still open,
  // opened again from there down, each checked to be the one walked.
  std::vector<Directory*> chain;
  std::shared_ptr<DirFd> base;
  for (Directory* directory = this; directory != nullptr; directory = directory->parent_.get()) {
    if ((base = directory->cached())) break;
    chain.push_back(directory);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    Directory& directory = *chain[i];
    std::shared_ptr<DirFd> opened = std::make_shared<DirFd>(-1);
    if (base == nullptr) {
      opened->fd = ::open(directory.name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      opened->fd = openat(base->fd, directory.name_.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (directory.follow_ ? 0 : O_NOFOLLOW));
    }
    struct stat status;
    if (opened->fd < 0 || fstat(opened->fd, &status) != 0) {
      error = errno;
      return nullptr;
    }
    if (status.st_dev != directory.device_ || status.st_ino != directory.inode_) {
      error = ESTALE;
      return nullptr;
    }
    directory.remember(opened);
    base = std::move(opened);
  }
  return base;
}

namespace {

bool is_rust_file(std::string_view name) { return name.size() > 3 && name.ends_with(".rs"); }

// The longest entry getdents64 can give: its fixed part, a name of 255
// bytes and its NUL, rounded up to 8 bytes.
constexpr size_t longest_dirent = (19 + 256 + 7) / 8 * 8;

// Whether a getdents64 on the directory `fd` (on device `device`) that
// leaves room for one more entry has given the directory's last entry, so
// that the call that would return nothing can be spared. On ext4 and tmpfs
// the kernel fills the buffer until the entries run out; other filesystems
// (network, FUSE, overlays) may return fewer at a time, and are read until
// a call returns nothing. Each thread asks once per device it meets.
bool fills_to_the_end(int fd, dev_t device) {
  struct Known {
    dev_t device = 0;
    bool known = false;
    bool fills = false;
  };
  thread_local Known last;
  if (!last.known || last.device != device) {
    struct statfs facts;
    last.device = device;
    last.known = true;
    last.fills = fstatfs(fd, &facts) == 0 &&
                 (facts.f_type == 0xEF53 /* ext2, ext3, ext4 */ || facts.f_type == 0x01021994 /* tmpfs */);
  }
  return last.fills;
}

std::string join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (!path.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

struct Node;

// One entry of a directory that the walk keeps: a file to scan or a
// directory to enter.
struct Item {
  // The name, followed by '/' for a directory, so that items sort as their
  // paths do: "a-b.rs" < "a.rs" < "a/x.rs" < "a0.rs".
  std::string key;
  std::shared_ptr<Node> child;
  int error = 0;
  bool not_regular = false;
};

// A problem met in a directory: `where` relative to it ("" for the
// directory itself), what went wrong, and whether it is only a warning.
struct Problem {
  std::string where;
  std::string message;
  bool warning = false;
};

// A directory of the walk: what is needed to read it, then what it holds.
struct Node {
  enum class State : uint8_t { unread, reading, read };

  // How it is opened: by `name` relative to the parent's descriptor (held
  // until this directory is read), or by `name` as a path at the top.
  std::shared_ptr<Directory> parent_directory;
  std::shared_ptr<DirFd> parent_fd;
  std::shared_ptr<const IgnoreDir> parent_rules;
  std::string name;
  // The path from the top, for the -g globs (kept only when there are).
  std::string relative;
  bool top = false;

  State state = State::unread;
  // Read by a reader thread ahead of its turn.
  bool ahead = false;
  std::shared_ptr<Directory> directory;
  // Open until the last of its files is given out.
  std::shared_ptr<DirFd> fd;
  std::shared_ptr<const IgnoreDir> rules;
  std::vector<Item> items;
  size_t files = 0;
  std::vector<Problem> problems;
};

// How far the reader threads may read ahead of the files' order: enough
// to keep the scan fed, little enough that memory and open descriptors do
// not grow with the tree.
constexpr size_t ahead_directories = 256;
constexpr size_t ahead_entries = size_t{1} << 16;

class Walker {
 public:
  Walker(const WalkSettings& settings, const FileSink& sink, WalkProblems& problems)
      : settings_(settings), sink_(sink), problems_(problems), globs_(settings.globs && !settings.globs->empty()) {}

  ~Walker() { stop_readers(); }

  void run(const std::string& shown, const std::string& path) {
    auto top = std::make_shared<Node>();
    top->name = path.empty() ? "." : path;
    top->top = true;
    const unsigned readers = settings_.follow ? 0 : settings_.readers;
    for (unsigned i = 0; i < readers; ++i) readers_.emplace_back([this] { read_ahead(); });

    // The directories being given out, deepest last; `current` is the
    // path of the deepest, each frame knowing its length.
    struct Frame {
      std::shared_ptr<Node> node;
      size_t next = 0;
      size_t length = 0;
      size_t files_left = 0;
    };
    std::string current = shown;
    std::vector<Frame> frames;
    if (!enter(top, current)) return;
    frames.push_back({top, 0, current.size(), top->files});
    if (top->files == 0) top->fd.reset();
    while (!frames.empty()) {
      if (stop_requested() != 0) return;
      Frame& frame = frames.back();
      Node& node = *frame.node;
      if (frame.next == node.items.size()) {
        frames.pop_back();
        if (!frames.empty()) current.resize(frames.back().length);
        continue;
      }
      Item& item = node.items[frame.next++];
      if (item.child) {
        std::shared_ptr<Node> child = std::move(item.child);
        const std::string_view name(item.key.data(), item.key.size() - 1);
        std::string path = join(current, name);
        const size_t previous = current.size();
        current = std::move(path);
        if (!enter(child, current)) {
          current.resize(previous);
          continue;
        }
        const size_t files = child->files;
        if (files == 0) child->fd.reset();
        frames.push_back({std::move(child), 0, current.size(), files});
        continue;
      }
      FileEntry file;
      file.path = join(current, item.key);
      file.name_at = file.path.size() - item.key.size();
      if (settings_.keep_directories) {
        file.directory = node.directory;
      } else {
        file.directory_fd = node.fd;
      }
      file.follow = settings_.follow;
      file.error = item.error;
      file.not_regular = item.not_regular;
      if (--frame.files_left == 0) node.fd.reset();
      std::string().swap(item.key);
      if (!sink_(std::move(file))) return;
    }
  }

 private:
  // Waits until `node` is read (reading it here when no reader has taken
  // it), reports its problems under `path`, and says whether it is to be
  // entered.
  bool enter(const std::shared_ptr<Node>& node, const std::string& path) {
    {
      std::unique_lock lock(mutex_);
      if (node->state == Node::State::unread) {
        node->state = Node::State::reading;
        lock.unlock();
        read_safely(*node);
        lock.lock();
        node->state = Node::State::read;
        queue_children(*node);
      } else {
        orderer_waiting_ = true;
        read_.wait(lock, [&] { return node->state == Node::State::read; });
        orderer_waiting_ = false;
      }
      if (node->ahead) {
        const bool resumed_before = may_resume();
        --ahead_directories_;
        ahead_entries_ -= node->items.size();
        node->ahead = false;
        // Readers that stopped at the limit resume once half of it is
        // free, not for every directory taken, so that they run well ahead
        // and neither side waits for the other per directory.
        if (waiting_readers_ != 0 && !resumed_before && may_resume()) work_.notify_one();
      }
    }
    for (const Problem& problem : node->problems) {
      std::string line = problem.where.empty() ? (path.empty() ? std::string(".") : path) : join(path, problem.where);
      line.append(": ");
      line.append(problem.message);
      (problem.warning ? problems_.warnings : problems_.errors).push_back(std::move(line));
    }
    node->problems.clear();
    return node->directory != nullptr;
  }

  // The children of a directory just read go on top of the readers'
  // stack, the first on top, so that readers work near the files' order.
  // Called with the lock held.
  void queue_children(Node& node) {
    if (readers_.empty()) return;
    bool any = false;
    for (size_t i = node.items.size(); i-- > 0;) {
      if (node.items[i].child) {
        stack_.push_back(node.items[i].child);
        any = true;
      }
    }
    if (any && waiting_readers_ != 0) work_.notify_one();
  }

  bool room_ahead() const { return ahead_directories_ < ahead_directories && ahead_entries_ < ahead_entries; }
  bool may_resume() const {
    return ahead_directories_ <= ahead_directories / 2 && ahead_entries_ <= ahead_entries / 2;
  }

  // A reader reads while there is a directory to read and room ahead;
  // stopped at the limit, it waits until half of the room is free.
  void read_ahead() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (stack_.empty() || !room_ahead()) {
        ++waiting_readers_;
        work_.wait(lock, [&] { return stopping_ || (!stack_.empty() && may_resume()); });
        --waiting_readers_;
        continue;
      }
      std::shared_ptr<Node> node = std::move(stack_.back());
      stack_.pop_back();
      // Readers wake one another while there is work, rather than all at
      // once for every directory.
      if (!stack_.empty() && waiting_readers_ != 0) work_.notify_one();
      if (node->state != Node::State::unread) continue;
      node->state = Node::State::reading;
      ++ahead_directories_;
      lock.unlock();
      read_safely(*node);
      lock.lock();
      node->state = Node::State::read;
      node->ahead = true;
      ahead_entries_ += node->items.size();
      queue_children(*node);
      if (orderer_waiting_) read_.notify_one();
    }
  }

  void stop_readers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stack_.clear();
    }
    work_.notify_all();
    for (std::thread& reader : readers_) reader.join();
    readers_.clear();
  }

  void read_safely(Node& node) {
    try {
      read(node);
    } catch (const std::bad_alloc&) {
      node.items.clear();
      node.files = 0;
      node.fd.reset();
      node.directory.reset();
      node.problems.clear();
      node.problems.push_back({"", std::strerror(ENOMEM)});
    }
    node.parent_fd.reset();
    node.parent_rules.reset();
    node.parent_directory.reset();
  }

  // Reads one directory: opens it relative to its parent (not through a
  // link unless links are followed), lists its entries, loads its ignore
  // rules and keeps what the walk takes, sorted.
  void read(Node& node) {
    const bool follow = settings_.follow;
    std::shared_ptr<DirFd> fd = std::make_shared<DirFd>(-1);
    if (node.top) {
      fd->fd = ::open(node.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
      fd->fd = openat(node.parent_fd->fd, node.name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    }
    struct stat status;
    if (fd->fd < 0 || fstat(fd->fd, &status) != 0) {
      node.problems.push_back({"", std::strerror(errno)});
      return;
    }
    // A directory that holds itself, through a link or a bind mount.
    for (const Directory* up = node.parent_directory.get(); up != nullptr; up = up->parent()) {
      if (up->device() == status.st_dev && up->inode() == status.st_ino) {
        node.problems.push_back({"", "symbolic link loop (skipped)"});
        return;
      }
    }
    // Following links, a directory reached twice is walked the first time.
    if (follow && !entered_.insert({status.st_dev, status.st_ino}).second) return;

    node.directory = node.top ? std::make_shared<Directory>(node.name, status.st_dev, status.st_ino)
                              : std::make_shared<Directory>(node.parent_directory, node.name, status.st_dev,
                                                            status.st_ino, follow);
    node.directory->remember(fd);

    // The entries worth a second look; the rest (other files, hidden
    // entries, links not followed) are dropped as they are listed.
    struct Raw {
      std::string name;
      unsigned char type;
    };
    std::vector<Raw> raw;
    uint8_t present = IgnoreDir::present_known;
    alignas(8) char buffer[32768];
    const bool spare_last_call = fills_to_the_end(fd->fd, status.st_dev);
    for (bool last = false; !last;) {
      const long got = syscall(SYS_getdents64, fd->fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        node.problems.push_back({"", std::strerror(errno)});
        break;
      }
      if (got == 0) break;
      last = spare_last_call && static_cast<size_t>(got) + longest_dirent <= sizeof buffer;
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        unsigned short length;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        const unsigned char type = static_cast<unsigned char>(buffer[at + 18]);
        const std::string_view name(buffer + at + 19);
        at += length;
        if (name == "." || name == "..") continue;
        if (name.starts_with('.')) {
          if (name == ".git") {
            present |= IgnoreDir::present_git;
            continue;
          }
          if (name == ".gitignore") present |= IgnoreDir::present_gitignore;
          if (name == ".ignore") present |= IgnoreDir::present_dot_ignore;
          if (!settings_.hidden) continue;
        }
        if (type == DT_REG && !is_rust_file(name)) continue;
        if (type == DT_LNK && !follow) continue;
        if (type != DT_REG && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN && !is_rust_file(name)) continue;
        raw.push_back({std::string(name), type});
      }
    }

    if (!settings_.no_ignore) {
      Warnings warnings;
      node.rules = node.top ? IgnoreDir::start(fd->fd, settings_.ignore, warnings)
                            : node.parent_rules ? node.parent_rules->child(fd->fd, node.name, warnings, present)
                                                : nullptr;
      for (IgnoreWarning& warning : warnings.items) {
        node.problems.push_back({std::move(warning.path), std::move(warning.message), true});
      }
    }

    node.items.reserve(raw.size());
    for (Raw& entry : raw) {
      unsigned char type = entry.type;
      int error = 0;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat child;
        if (fstatat(fd->fd, entry.name.c_str(), &child, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
          error = errno;
          // A dangling link is no file to scan.
          if (error == ENOENT) continue;
          if (!is_rust_file(entry.name)) {
            node.problems.push_back({entry.name, std::strerror(error)});
            continue;
          }
        } else {
          type = S_ISREG(child.st_mode) ? DT_REG : S_ISDIR(child.st_mode) ? DT_DIR : S_ISLNK(child.st_mode) ? DT_LNK : DT_FIFO;
        }
        if (type == DT_LNK) continue;
      }
      const bool is_directory = type == DT_DIR;
      if (!is_directory && !is_rust_file(entry.name)) continue;
      if (is_directory && !settings_.no_ignore && entry.name == "target") continue;
      if (ignored(node, entry.name, is_directory)) continue;
      if (is_directory) {
        auto child = std::make_shared<Node>();
        child->parent_directory = node.directory;
        child->parent_fd = fd;
        child->parent_rules = node.rules;
        if (globs_) child->relative = node.relative.empty() ? entry.name : node.relative + "/" + entry.name;
        child->name = entry.name;
        entry.name.push_back('/');
        node.items.push_back({std::move(entry.name), std::move(child), 0, false});
      } else {
        node.items.push_back({std::move(entry.name), nullptr, error, error == 0 && type != DT_REG});
        ++node.files;
      }
    }
    std::sort(node.items.begin(), node.items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    node.fd = std::move(fd);
  }

  // Whether the -g globs or the ignore files leave the entry out. A glob
  // that matches decides; otherwise the ignore files do.
  bool ignored(const Node& node, const std::string& name, bool is_directory) const {
    if (globs_) {
      const std::string relative = node.relative.empty() ? name : node.relative + "/" + name;
      const IgnoreMatch match = settings_.globs->match(relative, is_directory);
      if (match == IgnoreMatch::ignore) return true;
      if (match == IgnoreMatch::keep) return false;
    }
    return node.rules != nullptr && node.rules->decide(name, is_directory) == IgnoreMatch::ignore;
  }

  const WalkSettings& settings_;
  const FileSink& sink_;
  WalkProblems& problems_;
  const bool globs_;
  std::set<std::pair<dev_t, ino_t>> entered_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable read_;
  std::vector<std::shared_ptr<Node>> stack_;
  std::vector<std::thread> readers_;
  size_t waiting_readers_ = 0;
  bool orderer_waiting_ = false;
  size_t ahead_directories_ = 0;
  size_t ahead_entries_ = 0;
  bool stopping_ = false;
};

}  // namespace

void walk_tree(const std::string& shown, const std::string& path, const WalkSettings& settings,
               const FileSink& sink, WalkProblems& problems) {
  try {
    Walker walker(settings, sink, problems);
    walker.run(shown, path);
  } catch (const std::bad_alloc&) {
    problems.errors.push_back((shown.empty() ? std::string(".") : shown) + ": out of memory (the walk stopped)");
  }
}

}  // namespace rscan::tree
