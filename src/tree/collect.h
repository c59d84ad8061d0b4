// The files a run scans, found from the command line's paths.
#pragma once

#include <string>
#include <vector>

#include "tree/walk.h"

namespace rscan::tree {

struct Collection {
  // Sorted by path (bytewise), each path once.
  std::vector<FileEntry> files;
  WalkProblems problems;
};

// Finds the files to scan from `paths` (files and directories). A named
// file is taken whatever its name and kind (one that is not a regular file
// gets its error record when it is read); a directory gives the .rs files
// a walk of it finds. `implicit_root` walks the current directory and
// names its files without a leading "./". The files are kept without their
// directories' descriptors (opened again when read), so that a long list
// holds no more descriptors open than a short one.
Collection collect_files(const std::vector<std::string>& paths, bool implicit_root, const WalkSettings& settings);

// Whether `path` names a directory (through a link, as the user means it).
bool is_directory(const std::string& path);

// Splits the contents of a list of paths: at NUL bytes when it holds any,
// else at line feeds (a carriage return before one is dropped). Empty
// entries are skipped.
std::vector<std::string> split_path_list(const std::string& text);

}  // namespace rscan::tree
