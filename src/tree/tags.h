// The tags file of --format tags: universal-ctags's extended format
// (tags(5)), which vim, emacs's etags-compatible tools and readtags read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rscan::tree {

// Marks a line of a tags run's records that is a file's error, to be
// reported rather than written: the marker, the file, a tab, the message.
inline constexpr std::string_view kTagErrorMarker = "\x01rscan-error\t";

class OutputWriter;

// Writes to `out` the tags file made of the tag lines of every file
// (`lines`, each ending with a line feed, in any order; error lines among
// them go to `errors`): the header lines, then every tag line sorted in byte
// order, as the format's `!_TAG_FILE_SORTED 1` promises; sorted on up to
// `threads` threads.
void write_tags_file(std::string_view lines, std::vector<std::string>& errors, unsigned threads, OutputWriter& out);

}  // namespace rscan::tree
