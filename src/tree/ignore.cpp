// The chain of rules from a directory up to the top of its repository (and,
// for `.ignore` files, up to where the search started), and the reading of
// the files that hold them: opened relative to a directory's descriptor,
// never through a link inside the tree, and only when they are regular
// files of a sensible size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tree/ignore_internal.h"

namespace rscan::tree {

struct IgnoreDir::Shared {
  explicit Shared(const IgnoreOptions& o) : options(o) {}
  IgnoreOptions options;
  std::atomic<size_t> used{0};
};

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_directory(int dirfd, const char* name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// Whether `name` exists in the directory `dirfd`, without following a link;
// `is_dir` says whether it is a directory.
bool exists(int dirfd, const char* name, bool& is_dir) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  is_dir = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

bool read_rules_file(int dirfd, const char* name, bool follow, std::string_view shown, Warnings& warnings,
                     std::string& out) {
  out.clear();
  auto warn = [&](std::string message) {
    warnings.add(std::string(shown), std::move(message));
    return false;
  };
  // Looked at before it is opened, so that a device is never opened (an
  // open alone may act on some), then checked again on what was opened.
  struct stat st;
  if ((follow ? fstatat(dirfd, name, &st, 0) : fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW)) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return warn(std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return warn("a symbolic link; not followed");
  if (!S_ISREG(st.st_mode)) return warn("not a regular file; skipped");
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  Descriptor fd(openat(dirfd, name, flags));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP && !follow) return warn("a symbolic link; not followed");
    return warn(std::strerror(errno));
  }
  if (fstat(fd.get(), &st) != 0) return warn(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return warn("not a regular file; skipped");
  auto too_large = [&] {
    out.clear();
    return warn("larger than " + std::to_string(kIgnoreFileLimit >> 20) + " MiB; skipped");
  };
  if (static_cast<uint64_t>(st.st_size) > kIgnoreFileLimit) return too_large();
  // One byte more than the size, to see the end in one read when the file
  // has not grown.
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() > kIgnoreFileLimit) return too_large();
      out.resize(std::min(out.size() * 2, kIgnoreFileLimit + 1));
    }
    const ssize_t got = read(fd.get(), out.data() + filled, out.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      out.clear();
      return warn(std::strerror(error));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  out.resize(filled);
  return true;
}

namespace {

// Each thread's buffer for the paths that patterns with a '/' are matched
// against, and which EntryPath built what it holds.
struct PathBuffer {
  std::string text;
  uint64_t owner = 0;
  uint64_t next_serial = 1;
};

PathBuffer& path_buffer() {
  thread_local PathBuffer buffer;
  return buffer;
}

}  // namespace

// The path of an entry relative to the directory `to`, for an entry of the
// directory `from` (at or below `to`): the names between, joined, built
// only when a pattern with a '/' asks for it, and once for all of them.
struct EntryPath final : EntryText {
  EntryPath(const IgnoreDir* from, const IgnoreDir* to, std::string_view name)
      : EntryText(name, from->depth_ - to->depth_ + 1), from_(from), to_(to), serial_(path_buffer().next_serial++) {}

  std::string_view first_component() const override {
    if (from_ == to_) return name();
    const IgnoreDir* d = from_;
    while (d->parent_.get() != to_) d = d->parent_.get();
    return d->name_;
  }

  std::string_view full() const override {
    if (from_ == to_) return name();
    PathBuffer& buffer = path_buffer();
    if (buffer.owner == serial_) return buffer.text;
    size_t size = name().size();
    for (const IgnoreDir* d = from_; d != to_; d = d->parent_.get()) size += d->name_.size() + 1;
    buffer.text.resize(size);
    size_t end = size;
    end -= name().size();
    std::memcpy(buffer.text.data() + end, name().data(), name().size());
    for (const IgnoreDir* d = from_; d != to_; d = d->parent_.get()) {
      buffer.text[--end] = '/';
      end -= d->name_.size();
      std::memcpy(buffer.text.data() + end, d->name_.data(), d->name_.size());
    }
    buffer.owner = serial_;
    return buffer.text;
  }

 private:
  const IgnoreDir* from_;
  const IgnoreDir* to_;
  uint64_t serial_;
};

IgnoreDir::IgnoreDir(Key) {}

IgnoreDir::~IgnoreDir() {
  if (charged_ != 0) shared_->used -= charged_;
  // A chain as deep as the tree is released a link at a time, not by one
  // destructor calling the next.
  std::shared_ptr<const IgnoreDir> up = std::move(parent_);
  while (up && up.use_count() == 1) {
    std::shared_ptr<const IgnoreDir> next = std::move(const_cast<IgnoreDir&>(*up).parent_);
    up = std::move(next);
  }
}

IgnoreMatch IgnoreDir::decide(std::string_view name, bool is_dir) const {
  for (const IgnoreDir* level = dot_level_; level != nullptr; level = level->dot_up_) {
    const IgnoreMatch m = level->dot_ignore_.compiled().match(EntryPath(this, level, name), is_dir);
    if (m != IgnoreMatch::none) return m;
  }
  if (repo_ == nullptr) return IgnoreMatch::none;
  for (const IgnoreDir* level = git_level_; level != nullptr; level = level->git_up_) {
    const IgnoreMatch m = level->gitignore_.compiled().match(EntryPath(this, level, name), is_dir);
    if (m != IgnoreMatch::none) return m;
  }
  if (!repo_rules_) return IgnoreMatch::none;
  const EntryPath from_top(this, repo_, name);
  if (!repo_->exclude_.empty()) {
    const IgnoreMatch m = repo_->exclude_.compiled().match(from_top, is_dir);
    if (m != IgnoreMatch::none) return m;
  }
  if (shared_->options.global_excludes) return shared_->options.global_excludes->compiled().match(from_top, is_dir);
  return IgnoreMatch::none;
}

namespace {

// What one directory contributes: read from the directory open as `dirfd`,
// with warnings naming the files by `prefix` + their name.
struct LevelFiles {
  IgnoreFile gitignore;
  IgnoreFile dot_ignore;
  IgnoreFile exclude;
  bool has_git = false;
  // The memory charged for them.
  size_t charged = 0;
};

// Compiles a file's rules when the search's memory allows, else drops them
// with a warning.
void take_rules(std::string_view text, IgnoreFile& file, std::atomic<size_t>& used, size_t limit, size_t& charged,
                const std::string& shown, Warnings& warnings) {
  auto refuse = [&] {
    file = IgnoreFile();
    warnings.add(shown, "its rules would take more memory than a search may use; skipped");
  };
  // Compiled no further than what is left.
  const size_t now = used.load();
  bool complete = true;
  file = IgnoreFile::parse(text, now < limit ? limit - now : 0, complete);
  if (!complete) return refuse();
  const size_t size = file.memory();
  if (size == 0) return;
  if (used.fetch_add(size) + size > limit) {
    used -= size;
    return refuse();
  }
  charged += size;
}

void read_level(int dirfd, bool in_repository, bool has_git, bool git_is_dir, uint8_t present,
                const IgnoreOptions& options, std::atomic<size_t>& used, const std::string& prefix, Warnings& warnings,
                LevelFiles& out) {
  const bool known = (present & IgnoreDir::present_known) != 0;
  std::string text;
  out.has_git = has_git;
  auto take = [&](IgnoreFile& file, const std::string& shown) {
    take_rules(text, file, used, options.memory_limit, out.charged, shown, warnings);
  };
  if (has_git && git_is_dir) {
    Descriptor git(open_directory(dirfd, ".git"));
    if (git.get() >= 0) {
      Descriptor info(open_directory(git.get(), "info"));
      bool info_is_dir = false;
      if (info.get() < 0 && errno != ENOENT && exists(git.get(), "info", info_is_dir)) {
        struct stat st;
        const bool link = fstatat(git.get(), "info", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        warnings.add(prefix + ".git/info", link ? "a symbolic link; not followed" : "not a directory; skipped");
      }
      if (info.get() >= 0 &&
          read_rules_file(info.get(), "exclude", false, prefix + ".git/info/exclude", warnings, text)) {
        take(out.exclude, prefix + ".git/info/exclude");
      }
    }
  }
  if ((in_repository || has_git) && (!known || (present & IgnoreDir::present_gitignore) != 0)) {
    if (read_rules_file(dirfd, ".gitignore", false, prefix + ".gitignore", warnings, text)) {
      take(out.gitignore, prefix + ".gitignore");
    }
  }
  if (options.dot_ignore && (!known || (present & IgnoreDir::present_dot_ignore) != 0)) {
    if (read_rules_file(dirfd, ".ignore", false, prefix + ".ignore", warnings, text)) {
      take(out.dot_ignore, prefix + ".ignore");
    }
  }
}

// The absolute path of an open directory, as the kernel names it.
bool directory_path(int dirfd, std::string& out) {
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t got = readlink(link.c_str(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (static_cast<size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<size_t>(got));
      break;
    }
    if (buffer.size() >= (size_t{1} << 24)) return false;
    buffer.resize(buffer.size() * 2);
  }
  if (!buffer.starts_with('/') || buffer.ends_with(" (deleted)")) return false;
  out = std::move(buffer);
  return true;
}

// The name in the directory `parent` of the directory `child`, found by
// its device and inode (as getcwd does), when the kernel's name for it is
// not at hand.
bool name_in(int parent, int child, std::string& out) {
  struct stat target;
  if (fstat(child, &target) != 0) return false;
  const int copy = dup(parent);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return false;
  }
  rewinddir(dir);
  bool found = false;
  // A mount point's entry holds the inode below the mount, so every
  // directory entry is looked at when no inode matches.
  for (int pass = 0; pass < 2 && !found; ++pass) {
    if (pass == 1) rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (pass == 0 ? entry->d_ino != target.st_ino : entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
        continue;
      }
      struct stat st;
      if (fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        out = name;
        found = true;
        break;
      }
    }
  }
  closedir(dir);
  return found;
}

bool same_directory(int a, int b) {
  struct stat sa;
  struct stat sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void IgnoreDir::link(IgnoreDir& d, const IgnoreDir* parent, bool new_repository, bool global_rules) {
  d.dot_up_ = parent != nullptr ? parent->dot_level_ : nullptr;
  d.dot_level_ = !d.dot_ignore_.empty() ? &d : d.dot_up_;
  if (d.repo_ == nullptr) {
    d.git_up_ = nullptr;
    d.git_level_ = nullptr;
    d.repo_rules_ = false;
    return;
  }
  d.git_up_ = new_repository || parent == nullptr ? nullptr : parent->git_level_;
  d.git_level_ = !d.gitignore_.empty() ? &d : d.git_up_;
  d.repo_rules_ = !d.repo_->exclude_.empty() || global_rules;
}

std::shared_ptr<const IgnoreDir> IgnoreDir::start(int dirfd, const IgnoreOptions& options, Warnings& warnings) {
  auto shared = std::make_shared<Shared>(options);
  const bool global_rules = options.global_excludes && !options.global_excludes->empty();
  if (options.no_ignore) {
    auto top = std::make_shared<IgnoreDir>(Key{});
    top->shared_ = shared;
    return top;
  }

  // The nearest directory at or above this one that holds `.git`, found
  // through `..` up to the root.
  size_t top_level = 0;
  bool found = false;
  bool git_is_dir = false;
  {
    Descriptor owned;
    int current = dirfd;
    for (size_t level = 0;; ++level) {
      if (exists(current, ".git", git_is_dir)) {
        found = true;
        top_level = level;
        break;
      }
      Descriptor up(open_directory(current, ".."));
      if (up.get() < 0 || same_directory(up.get(), current)) break;
      owned.reset(up.get() >= 0 ? dup(up.get()) : -1);
      current = owned.get();
      if (current < 0) break;
    }
  }

  // The names of the directories between, from the kernel's name for this
  // one, else looked up in each parent.
  std::vector<std::string> names;  // this directory's name first
  if (found && top_level > 0) {
    std::string path;
    if (directory_path(dirfd, path)) {
      std::string_view rest(path);
      while (rest.size() > 1 && names.size() < top_level) {
        const size_t slash = rest.rfind('/');
        names.emplace_back(rest.substr(slash + 1));
        rest = rest.substr(0, slash == 0 ? 1 : slash);
      }
    }
    if (names.size() < top_level) names.clear();
  }

  // Each level's files, this directory's first.
  std::vector<LevelFiles> levels(top_level + 1);
  {
    Descriptor owned;
    int current = dirfd;
    std::string prefix;
    const bool look_up_names = names.empty();
    for (size_t level = 0; level <= top_level; ++level) {
      const bool has_git = found && level == top_level;
      read_level(current, found, has_git, has_git && git_is_dir, present_unknown, options, shared->used, prefix,
                 warnings, levels[level]);
      if (level == top_level) break;
      Descriptor up(open_directory(current, ".."));
      std::string name;
      if (up.get() < 0 || (look_up_names && !name_in(up.get(), current, name))) {
        // The directories above went away or cannot be read: the search
        // is taken as outside any repository above.
        levels.resize(level + 1);
        found = false;
        break;
      }
      if (look_up_names) names.push_back(std::move(name));
      owned.reset(dup(up.get()));
      current = owned.get();
      prefix += "../";
      if (current < 0) {
        levels.resize(level + 1);
        found = false;
        break;
      }
    }
  }

  std::shared_ptr<IgnoreDir> node;
  IgnoreDir* repository = nullptr;
  for (size_t level = levels.size(); level-- > 0;) {
    auto d = std::make_shared<IgnoreDir>(Key{});
    d->shared_ = shared;
    d->charged_ = levels[level].charged;
    d->depth_ = node ? node->depth_ + 1 : 0;
    if (node) d->name_ = names[level];
    LevelFiles& files = levels[level];
    const bool new_repository = found && repository == nullptr;
    if (new_repository) repository = d.get();
    d->repo_ = repository;
    d->gitignore_ = std::move(files.gitignore);
    d->dot_ignore_ = std::move(files.dot_ignore);
    d->exclude_ = std::move(files.exclude);
    link(*d, node.get(), new_repository, global_rules);
    d->parent_ = std::move(node);
    node = std::move(d);
  }
  return node;
}

std::shared_ptr<const IgnoreDir> IgnoreDir::child(int child_dirfd, std::string_view name, Warnings& warnings,
                                                  uint8_t present) const {
  const IgnoreOptions& options = shared_->options;
  if (options.no_ignore) return shared_from_this();
  const bool known = (present & present_known) != 0;
  bool git_is_dir = false;
  const bool has_git = (!known || (present & present_git) != 0) && exists(child_dirfd, ".git", git_is_dir);
  LevelFiles files;
  read_level(child_dirfd, repo_ != nullptr, has_git, git_is_dir, present, options, shared_->used, std::string(),
             warnings, files);

  auto d = std::make_shared<IgnoreDir>(Key{});
  d->shared_ = shared_;
  d->charged_ = files.charged;
  d->name_ = std::string(name);
  d->depth_ = depth_ + 1;
  d->repo_ = has_git ? d.get() : repo_;
  d->gitignore_ = std::move(files.gitignore);
  d->dot_ignore_ = std::move(files.dot_ignore);
  d->exclude_ = std::move(files.exclude);
  link(*d, this, has_git, options.global_excludes && !options.global_excludes->empty());
  d->parent_ = shared_from_this();
  return d;
}

}  // namespace rscan::tree
