/*
 * Turns the paths a caller names into one list of files, sorted by path and without duplicates.
 * Directories are expanded through walk_tree, while other paths become entries directly, so a path
 * that cannot be examined still appears, carrying its errno. split_path_list parses a path list
 * held in one string.
 */
#include "tree/collect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace rscan::tree {

Collection collect_files(const std::vector<std::string>& paths, bool implicit_root, const WalkSettings& settings) {
  Collection collection;
  WalkSettings walk = settings;
  walk.keep_directories = true;
  // Returns false once a stop is requested; the entry at hand is stored first.
  const FileSink sink = [&](FileEntry&& file) {
    collection.files.push_back(std::move(file));
    return stop_requested() == 0;
  };
  if (implicit_root) walk_tree("", ".", walk, sink, collection.problems);
  for (const std::string& path : paths) {
    struct stat status;
    // stat follows symbolic links, so a link to a directory is walked like one.
    if (stat(path.c_str(), &status) != 0) {
      FileEntry missing;
      missing.path = path;
      missing.error = errno;
      collection.files.push_back(std::move(missing));
    } else if (S_ISDIR(status.st_mode)) {
      walk_tree(path, path, walk, sink, collection.problems);
    } else {
      FileEntry named;
      named.path = path;
      collection.files.push_back(std::move(named));
    }
  }
  // unique drops only adjacent equals, hence the sort; being stable, it keeps the entry added
  // first. Paths compare as spelled: "a" and "./a" both stay.
  std::stable_sort(collection.files.begin(), collection.files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  collection.files.erase(std::unique(collection.files.begin(), collection.files.end(),
                                     [](const FileEntry& a, const FileEntry& b) { return a.path == b.path; }),
                         collection.files.end());
  return collection;
}

bool is_directory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> split_path_list(const std::string& text) {
  // One NUL anywhere makes NUL the separator, so line feeds and carriage returns then belong to
  // the names. Otherwise "a\r\n\nb" yields "a" and "b".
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
