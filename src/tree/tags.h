// The tags file of --format tags: universal-ctags's extended format
// (tags(5)), which vim, emacs's etags-compatible tools and readtags read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rscan::tree {

// Marks a line of a tags run's records that is a file's error, to be
// reported rather than written: the marker, the file, a tab, the message.
inline constexpr std::string_view kTagErrorMarker = "\x01rscan-error\t";

class OutputWriter;

// A tag line kept for the sort. A line is NAME, a tab, FILE, a tab and the
// rest, and no name or file name holds a tab, so the lines' byte order is
// that of their names (each with its tab), then of their files (likewise),
// then of the rests. A line is kept without its file, which its file's
// lines share: NAME, a tab and the rest. Most comparisons are of `head`:
// the first 16 bytes of the name and its tab, as big-endian numbers padded
// with zeros; then of `file`, a number given to each file in the order of
// its name.
struct TagKey {
  uint64_t head[2];
  // The first 8 bytes of the rest (its line number, mostly), likewise:
  // what orders most tags of one name in one file.
  uint64_t rest;
  // NAME, a tab and the rest, followed by the line's line feed.
  const char* data;
  // The length of `data` without the line feed.
  uint32_t size;
  // Its file's place among the run's files in the order of their names.
  uint32_t file;
};

// The tag lines one thread made, kept where they were made until the run
// ends, in chunks of memory that never move (so a key can point into
// them). Their keys are made only for the sort, straight into its array.
class TagLines {
 public:
  TagLines() = default;
  TagLines(const TagLines&) = delete;
  TagLines& operator=(const TagLines&) = delete;
  ~TagLines();

  // Keeps the lines of `text`, the tag lines of the file `file` without the
  // file (each NAME, a tab and the rest, ending with a line feed; a last
  // line without one is left out). Either every line is kept or, when
  // memory runs out (std::bad_alloc), none.
  void add(std::string_view file, std::string_view text);

  // A file's lines can also be written straight into the kept memory:
  // start_file, then for each line `room` for its bytes, the line written
  // there, `wrote` and `count_line`; then finish_file, or abandon_file to
  // keep none of them (memory running out in `room`, which throws
  // std::bad_alloc, among them). Only one file is written at a time.
  // `expected` is about how many bytes the lines will take: room for them
  // is made at once, so that they seldom move.
  void start_file(std::string_view file, size_t expected);
  // Room for `size` more bytes of the file's lines, right after those
  // written so far; good until the next call.
  char* room(size_t size);
  // Tells that `size` bytes were written at `room`.
  void wrote(size_t size) { file_used_ += size; }
  // Counts a line just written (NAME, a tab and the rest, without its line
  // feed) under its key's first two bytes.
  void count_line(std::string_view line);
  void finish_file();
  void abandon_file();

  // The lines of each `add`: the file with a tab after it, and its lines,
  // each ending with a line feed.
  struct FileLines {
    std::string_view file;
    std::string_view lines;
  };
  const std::vector<FileLines>& files() const { return files_; }
  size_t line_count() const { return line_count_; }
  // How many of the lines' keys begin with each two bytes (as a big-endian
  // number).
  const std::vector<uint64_t>& prefixes() const { return prefixes_; }

  // Returns the lines' memory to the system at once; no line is kept after.
  void release();

 private:
  struct Chunk {
    char* data;
    size_t size;
  };
  std::vector<Chunk> chunks_;
  char* free_ = nullptr;
  size_t room_ = 0;
  // The file being written: its name's length, with its tab, and how many
  // bytes of it and its lines are written at `free_`.
  size_t file_name_size_ = 0;
  size_t file_used_ = 0;
  size_t file_lines_ = 0;
  size_t line_count_ = 0;
  std::vector<FileLines> files_;
  std::vector<uint64_t> prefixes_ = std::vector<uint64_t>(65536);
};

// The tag lines of a run, each thread's kept apart. While one exists, the
// tags run's threads add their lines to it (TagCollector::this_thread)
// rather than to their records, so that no thread copies another's lines
// before the sort.
class TagCollector {
 public:
  TagCollector();
  ~TagCollector();
  TagCollector(const TagCollector&) = delete;
  TagCollector& operator=(const TagCollector&) = delete;

  // The calling thread's lines in the collector that exists, or null when
  // there is none.
  static TagLines* this_thread();

  // Every thread's lines; read once the threads that add to them are done.
  const std::vector<std::unique_ptr<TagLines>>& parts() const { return parts_; }

 private:
  TagLines* add_thread();

  uint64_t generation_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TagLines>> parts_;
};

// Writes to `out` the tags file made of the tag lines of every file (those
// of `collected`, when given, and `lines`, each ending with a line feed, in
// any order; error lines among them go to `errors`, in the order of
// `lines`): the header lines, then every tag line sorted in byte order, as
// the format's `!_TAG_FILE_SORTED 1` promises; sorted on up to `threads`
// threads. When `out` writes to a regular file, those threads also write
// the sorted lines, each its share at its place in the file, and then
// return the memory of the collected lines (which are gone after).
void write_tags_file(std::string_view lines, TagCollector* collected, std::vector<std::string>& errors,
                     unsigned threads, OutputWriter& out);

}  // namespace rscan::tree
