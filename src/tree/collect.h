// The files a run scans, found from the command line's paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rscan::tree {

struct FileEntry {
  std::string path;
  // The size in bytes when the file was found, for the progress line; 0
  // when it was not asked for.
  uint64_t size = 0;
  // The errno of finding the file (a named path that does not exist, a
  // symbolic link that loops), or 0.
  int error = 0;
};

struct Collection {
  // Sorted by path (bytewise), each path once.
  std::vector<FileEntry> files;
  // What could not be searched, as "PATH: why" (an unreadable directory, a
  // symbolic link back to a directory that contains it). The run goes on
  // without it.
  std::vector<std::string> problems;
};

// Finds the files to scan from `paths` (files and directories) and the
// paths read from `path_lists` (already split into paths). A named file is
// taken whatever its name; a directory gives its .rs files, leaving out
// hidden directories, `target` directories and, inside a git work tree, the
// files git ignores. `implicit_root` scans the current directory and names
// its files without a leading "./". The size of each file is found only
// when `sizes` is set (a stat per file otherwise spared).
Collection collect_files(const std::vector<std::string>& paths, bool implicit_root, bool sizes);

// Takes each file as it is found.
using FileSink = std::function<void(FileEntry&&)>;

// Whether the files under `path` would be found by a walk of the directory
// there rather than from git: it is a directory, and no `.git` lies in it or
// above it (nor is GIT_DIR set).
bool is_walked_directory(const std::string& path);

// Walks such a directory as collect_files would (with no sizes), giving
// `sink` each file as soon as it is found, in the order collect_files sorts
// them into, so that scanning can start before the walk ends.
void walk_directory(const std::string& shown, const std::string& path, const FileSink& sink,
                    std::vector<std::string>& problems);

// Splits the contents of a list of paths: at NUL bytes when it holds any,
// else at line feeds (a carriage return before one is dropped). Empty
// entries are skipped.
std::vector<std::string> split_path_list(const std::string& text);

}  // namespace rscan::tree
