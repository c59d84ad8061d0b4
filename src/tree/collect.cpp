#include "tree/collect.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

extern char** environ;

namespace rscan::tree {

namespace {

bool is_rust_file(std::string_view name) { return name.size() > 3 && name.ends_with(".rs"); }

// Directories a search does not enter: hidden ones and build output.
bool is_skipped_directory(std::string_view name) { return name.starts_with('.') || name == "target"; }

std::string join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path = directory;
  if (!path.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

std::string describe(int error) { return std::strerror(error); }

// Whether `directory` or a directory above it holds a `.git`, or git is
// pointed at a repository by GIT_DIR: only then is git asked for the
// files, which spares starting it for a tree outside any work tree.
bool may_be_in_git_work_tree(const std::string& directory) {
  if (std::getenv("GIT_DIR") != nullptr) return true;
  char* resolved = realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return true;
  std::string path = resolved;
  std::free(resolved);
  for (;;) {
    if (access((path + (path.ends_with('/') ? ".git" : "/.git")).c_str(), F_OK) == 0) return true;
    if (path == "/" || path.empty()) return false;
    const size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

class Collector {
 public:
  Collector(const FileSink& sink, std::vector<std::string>& problems, bool sizes)
      : sink_(sink), problems_(problems), sizes_(sizes) {}

  // Walks the directory at `path`, named `shown`, without asking git.
  void walk_directory(const std::string& shown, const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      sink_({shown, 0, errno});
      return;
    }
    walk(shown, path, status);
  }

  // Adds one path named by the user. `shown` is how its files are named
  // (empty for the implicit current directory), `path` how it is opened.
  void add_named(const std::string& shown, const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      sink_({shown, 0, errno});
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      sink_({shown, static_cast<uint64_t>(status.st_size), 0});
      return;
    }
    // A directory that git ignores as a whole lists nothing; named by the
    // user, it is walked as one outside git would be.
    if (std::optional<std::string> listed = git_files(path); listed && !listed->empty()) {
      add_git_files(shown, *listed);
    } else {
      walk(shown, path, status);
    }
  }

 private:
  // The files under `directory` that git does not ignore (tracked, or
  // untracked and not ignored), relative to it and separated by NUL bytes;
  // nothing when the directory is not in a git work tree or git cannot be
  // run. Git applies every ignore rule it knows: .gitignore files at every
  // level, .git/info/exclude and the user's core.excludesFile.
  static std::optional<std::string> git_files(const std::string& directory) {
    if (!may_be_in_git_work_tree(directory)) return std::nullopt;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* const argv[] = {"git", "-C", directory.c_str(), "ls-files", "-z", "--cached", "--others",
                                "--exclude-standard", nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    std::string listed;
    if (spawned == 0) {
      char buffer[65536];
      for (;;) {
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got > 0) {
          listed.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          break;
        }
      }
    }
    close(pipe_ends[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return listed;
  }

  void add_git_files(const std::string& shown, const std::string& listed) {
    size_t start = 0;
    while (start < listed.size()) {
      size_t end = listed.find('\0', start);
      if (end == std::string::npos) end = listed.size();
      const std::string_view relative(listed.data() + start, end - start);
      start = end + 1;
      // A nested repository is listed as "name/"; its own files are its own.
      if (!is_rust_file(relative)) continue;
      bool skipped = false;
      for (size_t from = 0, slash; (slash = relative.find('/', from)) != std::string_view::npos; from = slash + 1) {
        if (is_skipped_directory(relative.substr(from, slash - from))) {
          skipped = true;
          break;
        }
      }
      if (skipped) continue;
      std::string path = join(shown, relative);
      struct stat status;
      if (stat(path.c_str(), &status) != 0) {
        // A tracked file deleted from the work tree is not there to scan.
        if (errno != ENOENT) sink_({std::move(path), 0, errno});
        continue;
      }
      if (S_ISDIR(status.st_mode)) continue;
      sink_({std::move(path), static_cast<uint64_t>(status.st_size), 0});
    }
  }

  using Identity = std::pair<dev_t, ino_t>;

  // Walks a directory outside any git work tree, following symbolic links.
  // Each directory is entered once (a second link to it adds nothing), and
  // a link back to a directory being walked is reported as a loop.
  void walk(const std::string& shown, const std::string& path, const struct stat& status) {
    const Identity identity{status.st_dev, status.st_ino};
    if (std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
      problems_.push_back(shown + ": symbolic link loop (skipped)");
      return;
    }
    if (!entered_.insert(identity).second) return;
    DIR* directory = opendir(path.empty() ? "." : path.c_str());
    if (directory == nullptr) {
      problems_.push_back((shown.empty() ? "." : shown) + ": " + describe(errno));
      return;
    }
    // Each entry with what is known of it: a regular file's kind comes from
    // its directory entry and needs no stat unless its size is wanted; any
    // other entry is asked about through the open directory.
    struct Entry {
      std::string key;  // the name, followed by '/' for a directory
      uint64_t size;
      int error;        // errno of a file that could not be asked about
      struct stat status;  // of a directory
      bool directory;
    };
    std::vector<Entry> entries;
    errno = 0;
    const int directory_fd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type == DT_REG && !is_rust_file(name)) continue;
      if (entry->d_type == DT_DIR && is_skipped_directory(name)) continue;
      if (entry->d_type == DT_REG && !sizes_) {
        entries.push_back({std::string(name), 0, 0, {}, false});
        continue;
      }
      struct stat child;
      const int saved_errno = errno;
      if (fstatat(directory_fd, entry->d_name, &child, 0) != 0) {
        const int error = errno;
        errno = saved_errno;
        // A dangling link is no file to scan; a link that loops on itself
        // is reported.
        if (is_rust_file(name) && error != ENOENT) {
          entries.push_back({std::string(name), 0, error, {}, false});
        } else if (error == ELOOP) {
          problems_.push_back(join(shown, name) + ": " + describe(error));
        }
        continue;
      }
      errno = saved_errno;
      if (S_ISDIR(child.st_mode)) {
        if (!is_skipped_directory(name)) entries.push_back({std::string(name) + "/", 0, 0, child, true});
      } else if (S_ISREG(child.st_mode) && is_rust_file(name)) {
        entries.push_back({std::string(name), static_cast<uint64_t>(child.st_size), 0, {}, false});
      }
    }
    if (errno != 0) problems_.push_back((shown.empty() ? "." : shown) + ": " + describe(errno));
    // Closed before the directories below are entered, so that the open
    // directories do not grow with the depth of the tree.
    closedir(directory);
    // In the order of the paths: a directory's name sorts as if followed by
    // its '/', so that "a-b.rs" comes before "a/x.rs" and "a.rs" before
    // "a/x.rs", as their paths do. The files of one walk are thus found in
    // path order, and which of two links to one directory is walked does
    // not depend on the order the file system lists them in.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    ancestors_.push_back(identity);
    for (Entry& entry : entries) {
      if (entry.directory) {
        const std::string_view name(entry.key.data(), entry.key.size() - 1);
        walk(join(shown, name), join(path, name), entry.status);
      } else {
        sink_({join(shown, entry.key), entry.size, entry.error});
      }
    }
    ancestors_.pop_back();
  }

  const FileSink& sink_;
  std::vector<std::string>& problems_;
  const bool sizes_;
  std::vector<Identity> ancestors_;
  std::set<Identity> entered_;
};

}  // namespace

Collection collect_files(const std::vector<std::string>& paths, bool implicit_root, bool sizes) {
  Collection collection;
  const FileSink sink = [&](FileEntry&& file) { collection.files.push_back(std::move(file)); };
  Collector collector(sink, collection.problems, sizes);
  if (implicit_root) collector.add_named("", ".");
  for (const std::string& path : paths) collector.add_named(path, path);
  std::sort(collection.files.begin(), collection.files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  collection.files.erase(std::unique(collection.files.begin(), collection.files.end(),
                                     [](const FileEntry& a, const FileEntry& b) { return a.path == b.path; }),
                         collection.files.end());
  return collection;
}

bool is_walked_directory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && !may_be_in_git_work_tree(path);
}

void walk_directory(const std::string& shown, const std::string& path, const FileSink& sink,
                    std::vector<std::string>& problems) {
  Collector collector(sink, problems, false);
  collector.walk_directory(shown, path);
}

std::vector<std::string> split_path_list(const std::string& text) {
  const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string_view entry(text.data() + start, end - start);
    if (separator == '\n' && entry.ends_with('\r')) entry.remove_suffix(1);
    if (!entry.empty()) paths.emplace_back(entry);
    start = end + 1;
  }
  return paths;
}

}  // namespace rscan::tree
