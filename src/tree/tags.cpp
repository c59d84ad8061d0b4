#include "tree/tags.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "rscan/rscan.h"
#include "tree/output.h"

namespace rscan::tree {

namespace {

// The text of a thread's tag lines is kept in chunks of this size (or of a
// file's lines, when larger, in steps of it). Huge pages were tried for
// them: fewer page faults, but some runs a quarter slower as the kernel
// compacted memory to make them.
constexpr size_t kChunkSize = size_t{4} << 20;

// A line's name, with the tab after it (the whole line if it has none).
std::string_view name_of(const char* line, size_t size) {
  const void* tab = std::memchr(line, '\t', size);
  return std::string_view(line, tab == nullptr ? size : static_cast<const char*>(tab) - line + 1);
}

// The order of two keys of the same 16 bytes, which the lines decide.
[[gnu::noinline]] bool tied_less(const TagKey& a, const TagKey& b) {
  // The same name, unless it goes on past those bytes (its 16th byte is
  // neither its tab nor padding).
  const unsigned last = a.head[1] & 0xff;
  if (last != 0 && last != '\t') {
    const std::string_view an = name_of(a.data, a.size);
    const std::string_view bn = name_of(b.data, b.size);
    if (an != bn) return an < bn;
  }
  if (a.file != b.file) return a.file < b.file;
  if (a.rest != b.rest) return a.rest < b.rest;
  return std::string_view(a.data, a.size) < std::string_view(b.data, b.size);
}

// The lines' byte order, as a type of its own so that the sort inlines it.
struct KeyLess {
  bool operator()(const TagKey& a, const TagKey& b) const {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    // Names shorter than 16 bytes and equal: their files decide, then the
    // rests' first bytes (the line numbers), and the lines only for tags of
    // one name at one line of one file.
    const unsigned last = a.head[1] & 0xff;
    if (last == 0 || last == '\t') {
      if (a.file != b.file) return a.file < b.file;
      if (a.rest != b.rest) return a.rest < b.rest;
    }
    return tied_less(a, b);
  }
};

// A key's first two bytes as a big-endian number: its bucket in the sort.
constexpr size_t kPrefixes = 65536;
size_t prefix_of(const TagKey& k) { return static_cast<size_t>(k.head[0] >> 48); }

// prefix_of the key of a line (NAME, a tab, the rest), from the line: the
// first two bytes of the name with its tab, padded with zeros.
size_t line_prefix(std::string_view line) {
  if (line.empty()) return 0;
  const size_t first = static_cast<unsigned char>(line[0]);
  if (first == '\t' || line.size() == 1) return first << 8;
  return first << 8 | static_cast<unsigned char>(line[1]);
}

// Calls `f` with each line of `lines` (each ending with a line feed),
// without its line feed.
template <typename F>
void for_each_line(std::string_view lines, F f) {
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    f(lines.substr(0, end));
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
}

// Up to 8 bytes from `p` as a big-endian number padded with zeros, which
// orders as the bytes do.
uint64_t big_endian_prefix(const char* p, size_t size) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, p, std::min<size_t>(8, size));
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// Where the first tab is among the bytes of a big-endian word (0 for its
// first byte), or 8 when none is: each byte of `w ^ 0x09...` that is zero
// gets its top bit set, without carries between bytes.
unsigned tab_in(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  const uint64_t x = w ^ 0x0909090909090909ull;
  const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
  return zero == 0 ? 8 : static_cast<unsigned>(__builtin_clzll(zero)) / 8;
}

// A mask of a big-endian word's first `n` bytes (1 to 8).
uint64_t top_bytes(unsigned n) { return n >= 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * n)); }

// Byte `b` (from 0) of a key's 16 head bytes.
unsigned head_byte(const TagKey& k, unsigned b) {
  return static_cast<unsigned>((b < 8 ? k.head[0] >> (56 - 8 * b) : k.head[1] >> (56 - 8 * (b - 8))) & 0xff);
}

// Sorts the `n` keys at `keys`, which agree in their head bytes before
// `byte`: by each further head byte in turn (a counting sort, through
// `spare`, room for `n` keys), and the few keys that agree in all of them
// by comparisons.
void radix_sort(TagKey* keys, TagKey* spare, size_t n, unsigned byte) {
  constexpr size_t kFew = 64;
  size_t count[256];
  for (;;) {
    if (n <= kFew || byte >= 16) {
      std::sort(keys, keys + n, KeyLess());
      return;
    }
    std::fill(std::begin(count), std::end(count), 0);
    for (size_t i = 0; i < n; ++i) ++count[head_byte(keys[i], byte)];
    if (count[head_byte(keys[0], byte)] == n) {
      ++byte;
      continue;
    }
    break;
  }
  size_t at[257];
  at[0] = 0;
  for (size_t v = 0; v < 256; ++v) at[v + 1] = at[v] + count[v];
  size_t filled[256];
  std::copy(at, at + 256, filled);
  for (size_t i = 0; i < n; ++i) spare[filled[head_byte(keys[i], byte)]++] = keys[i];
  std::copy(spare, spare + n, keys);
  for (size_t v = 0; v < 256; ++v) {
    if (count[v] > 1) radix_sort(keys + at[v], spare + at[v], count[v], byte + 1);
  }
}

// The key of a line (NAME, a tab, the rest) made in the file numbered
// `file`.
TagKey key_of(std::string_view line, uint32_t file) {
  const size_t size = line.size();
  uint64_t head0 = big_endian_prefix(line.data(), size);
  uint64_t head1 = size > 8 ? big_endian_prefix(line.data() + 8, size - 8) : 0;
  // The name with its tab: found among those 16 bytes (padding is no tab),
  // the rest of each head cleared; or longer.
  size_t name_size;
  if (const unsigned t = tab_in(head0); t < 8) {
    name_size = t + 1;
    head0 &= top_bytes(t + 1);
    head1 = 0;
  } else if (const unsigned t1 = tab_in(head1); t1 < 8) {
    name_size = 9 + t1;
    head1 &= top_bytes(t1 + 1);
  } else {
    name_size = name_of(line.data(), size).size();
  }
  const uint64_t rest = big_endian_prefix(line.data() + name_size, size - name_size);
  return {{head0, head1}, rest, line.data(), static_cast<uint32_t>(size), file};
}

// The length of a key's name with its tab, as key_of found it.
size_t name_size_of(const TagKey& k) {
  if (const unsigned t = tab_in(k.head[0]); t < 8) return t + 1;
  if (const unsigned t = tab_in(k.head[1]); t < 8) return 9 + t;
  return name_of(k.data, k.size).size();
}

// The file of a tag line, with the tab after it; empty for a line that is
// not NAME, tab, FILE, tab.
std::string_view file_of(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return {};
  const size_t next = line.find('\t', tab + 1);
  if (next == std::string_view::npos) return {};
  return line.substr(tab + 1, next - tab);
}

// The current collector, and a number told to each so that a thread's
// cached lines are never those of a collector gone before.
std::atomic<TagCollector*> active_collector{nullptr};
std::atomic<uint64_t> collector_generations{0};

struct ThreadLines {
  uint64_t generation = 0;
  TagLines* lines = nullptr;
};
thread_local ThreadLines this_thread_lines;

}  // namespace

TagLines::~TagLines() { release(); }

void TagLines::release() {
  for (const Chunk& c : chunks_) munmap(c.data, c.size);
  chunks_.clear();
  files_.clear();
  free_ = nullptr;
  room_ = 0;
  file_name_size_ = 0;
  file_used_ = 0;
  file_lines_ = 0;
  line_count_ = 0;
  std::fill(prefixes_.begin(), prefixes_.end(), 0);
}

void TagLines::add(std::string_view file, std::string_view text) {
  // Whole lines only: the sort finds them again as they are counted here.
  text = text.substr(0, text.rfind('\n') + 1);
  if (text.empty()) return;
  start_file(file, text.size());
  char* lines;
  try {
    lines = room(text.size());
  } catch (...) {
    abandon_file();
    throw;
  }
  std::memcpy(lines, text.data(), text.size());
  wrote(text.size());
  for_each_line(std::string_view(lines, text.size()), [this](std::string_view line) { count_line(line); });
  finish_file();
}

void TagLines::start_file(std::string_view file, size_t expected) {
  file_name_size_ = 0;
  file_used_ = 0;
  file_lines_ = 0;
  // Everything that may fail comes first, so that a failure keeps nothing.
  if (files_.size() == files_.capacity()) files_.reserve(2 * files_.size() + 64);
  char* name = room(file.size() + 1 + expected);
  std::memcpy(name, file.data(), file.size());
  name[file.size()] = '\t';
  wrote(file.size() + 1);
  file_name_size_ = file.size() + 1;
}

char* TagLines::room(size_t size) {
  if (size > room_ - file_used_) {
    // The file's text so far moves to a chunk of its own, at least twice
    // its size, so that a huge file's lines are moved a few times at most.
    const size_t needed = std::max(file_used_ + size, 2 * file_used_);
    const size_t chunk = (needed + kChunkSize - 1) / kChunkSize * kChunkSize;
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 4);
    void* memory = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    char* const moved = static_cast<char*>(memory);
    if (file_used_ != 0) std::memcpy(moved, free_, file_used_);
    if (!chunks_.empty() && chunks_.back().data == free_) {
      // The chunk held nothing but this file's text.
      munmap(chunks_.back().data, chunks_.back().size);
      chunks_.back() = {moved, chunk};
    } else {
      chunks_.push_back({moved, chunk});
    }
    free_ = moved;
    room_ = chunk;
  }
  return free_ + file_used_;
}

void TagLines::count_line(std::string_view line) {
  ++prefixes_[line_prefix(line)];
  ++file_lines_;
}

void TagLines::finish_file() {
  if (file_lines_ != 0) {
    files_.push_back({std::string_view(free_, file_name_size_),
                      std::string_view(free_ + file_name_size_, file_used_ - file_name_size_)});
    line_count_ += file_lines_;
    free_ += file_used_;
    room_ -= file_used_;
  }
  file_name_size_ = 0;
  file_used_ = 0;
  file_lines_ = 0;
}

void TagLines::abandon_file() {
  // The lines written and counted so far are counted no more.
  std::string_view lines(free_ + file_name_size_, file_used_ - std::min(file_used_, file_name_size_));
  for (size_t counted = 0; counted < file_lines_; ++counted) {
    const size_t end = lines.find('\n');
    if (end == std::string_view::npos) break;
    --prefixes_[line_prefix(lines.substr(0, end))];
    lines.remove_prefix(end + 1);
  }
  file_name_size_ = 0;
  file_used_ = 0;
  file_lines_ = 0;
}

TagCollector::TagCollector() : generation_(collector_generations.fetch_add(1) + 1) {
  active_collector.store(this, std::memory_order_release);
}

TagCollector::~TagCollector() { active_collector.store(nullptr, std::memory_order_release); }

TagLines* TagCollector::this_thread() {
  TagCollector* collector = active_collector.load(std::memory_order_acquire);
  if (collector == nullptr) return nullptr;
  ThreadLines& cached = this_thread_lines;
  if (cached.generation != collector->generation_) {
    cached.lines = collector->add_thread();
    cached.generation = collector->generation_;
  }
  return cached.lines;
}

TagLines* TagCollector::add_thread() {
  std::lock_guard lock(mutex_);
  parts_.push_back(std::make_unique<TagLines>());
  return parts_.back().get();
}

namespace {

// The tag lines and errors of one stretch of the lines handed over as text.
struct Part {
  TagLines lines;
  std::vector<std::string> errors;
};

void read_part(std::string_view lines, Part& part) {
  std::string kept;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    // Every record ends its lines; a fragment without a line feed cannot
    // come, and would be no tag.
    if (end == std::string_view::npos) break;
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 1);
    if (line.empty()) continue;
    if (line.starts_with(kTagErrorMarker)) {
      std::string problem(line.substr(kTagErrorMarker.size()));
      if (const size_t tab = problem.find('\t'); tab != std::string::npos) problem.replace(tab, 1, ": ");
      part.errors.push_back(std::move(problem));
      continue;
    }
    // A line of another shape cannot be made, and would be no tag.
    const std::string_view file = file_of(line);
    if (file.empty()) continue;
    // The line is kept as the run's threads keep theirs: without its file.
    const size_t name = static_cast<size_t>(file.data() - line.data());
    kept.assign(line.substr(0, name));
    kept.append(line.substr(name + file.size()));
    kept.push_back('\n');
    part.lines.add(file.substr(0, file.size() - 1), kept);
  }
}

// Runs `work(i)` for i in [0, n) on a thread each (the last on the calling
// thread).
template <typename Work>
void on_threads(size_t n, Work work) {
  std::vector<std::thread> workers;
  for (size_t i = 0; i + 1 < n; ++i) workers.emplace_back([&work, i] { work(i); });
  if (n > 0) work(n - 1);
  for (std::thread& w : workers) w.join();
}

// The header lines of every tags file.
std::string tags_header() {
  std::string header =
      "!_TAG_FILE_FORMAT\t2\t/extended format; --format=1 will not append ;\" to lines/\n"
      "!_TAG_FILE_SORTED\t1\t/0=unsorted, 1=sorted, 2=foldcase/\n";
  // The kinds, one line per letter, sorted as the rest.
  std::vector<std::string> kinds;
  for (int k = 1; rscan_symbol_kind_letter(k) != 0; ++k) {
    std::string line = "!_TAG_KIND_DESCRIPTION!Rust\t";
    line.push_back(rscan_symbol_kind_letter(k));
    line.append(",").append(rscan_symbol_kind_tag_name(k)).append("\t/").append(rscan_symbol_kind_tag_name(k));
    line.append("/\n");
    if (std::find(kinds.begin(), kinds.end(), line) == kinds.end()) kinds.push_back(std::move(line));
  }
  std::sort(kinds.begin(), kinds.end());
  for (const std::string& line : kinds) header.append(line);
  header.append(
      "!_TAG_OUTPUT_EXCMD\tnumber\t/number, pattern, mixed, or combineV2/\n"
      "!_TAG_OUTPUT_FILESEP\tslash\t/slash or backslash/\n"
      "!_TAG_OUTPUT_MODE\tu-ctags\t/u-ctags or e-ctags/\n"
      "!_TAG_PROGRAM_NAME\trscan-tree\t//\n"
      "!_TAG_PROGRAM_VERSION\t");
  header.append(rscan_version());
  header.append("\t//\n");
  return header;
}

}  // namespace

namespace {

// Runs `work(i)` for every i in [0, tasks) on up to `threads` threads (the
// calling thread among them), each taking the next task when it is done.
template <typename Work>
void on_pool(size_t tasks, unsigned threads, Work work) {
  std::atomic<size_t> next{0};
  const auto loop = [&] {
    for (size_t i = next.fetch_add(1); i < tasks; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < std::min<size_t>(threads, tasks); ++i) workers.emplace_back(loop);
  loop();
  for (std::thread& w : workers) w.join();
}

}  // namespace

void write_tags_file(std::string_view lines, TagCollector* collected, std::vector<std::string>& errors,
                     unsigned threads, OutputWriter& out) {
  threads = std::max(1u, threads);
  // The lines handed over as text (error lines, mostly) are read on the
  // run's threads, a stretch each.
  const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, lines.size() / (size_t{1} << 20)));
  std::vector<std::string_view> stretches;
  size_t begin = 0;
  for (size_t p = 0; p < parts; ++p) {
    size_t end = p + 1 == parts ? lines.size() : std::max(begin, lines.size() * (p + 1) / parts);
    if (end < lines.size()) {
      const size_t lf = lines.find('\n', end);
      end = lf == std::string_view::npos ? lines.size() : lf + 1;
    }
    stretches.push_back(lines.substr(begin, end - begin));
    begin = end;
  }
  std::vector<Part> read(parts);
  on_threads(parts, [&](size_t p) { read_part(stretches[p], read[p]); });
  // Every thread's lines, and those read here.
  std::vector<const TagLines*> sources;
  for (const Part& part : read) {
    sources.push_back(&part.lines);
    errors.insert(errors.end(), part.errors.begin(), part.errors.end());
  }
  if (collected != nullptr) {
    for (const std::unique_ptr<TagLines>& p : collected->parts()) sources.push_back(p.get());
  }
  // Every file's place in the order of the files' names (each with its
  // tab), the same for the same name wherever it was made.
  struct FileAt {
    std::string_view name;
    uint32_t source;
    uint32_t index;
  };
  std::vector<FileAt> files;
  for (size_t s = 0; s < sources.size(); ++s) {
    const std::vector<TagLines::FileLines>& made = sources[s]->files();
    for (size_t i = 0; i < made.size(); ++i) {
      files.push_back({made[i].file, static_cast<uint32_t>(s), static_cast<uint32_t>(i)});
    }
  }
  std::sort(files.begin(), files.end(), [](const FileAt& a, const FileAt& b) { return a.name < b.name; });
  std::vector<std::vector<uint32_t>> file_places(sources.size());
  for (size_t s = 0; s < sources.size(); ++s) file_places[s].resize(sources[s]->files().size());
  // The name of the file at each place, with its tab.
  std::vector<std::string_view> file_names;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 0 || files[i].name != files[i - 1].name) file_names.push_back(files[i].name);
    file_places[files[i].source][files[i].index] = static_cast<uint32_t>(file_names.size() - 1);
  }
  size_t total = 0;
  std::vector<uint64_t> prefixes(kPrefixes);
  for (const TagLines* s : sources) {
    for (size_t p = 0; p < kPrefixes; ++p) prefixes[p] += s->prefixes()[p];
    total += s->line_count();
  }
  // A bucket sort: the keys are shared out by their first two bytes into
  // groups of about equal size, a few per thread, each sorted by whichever
  // thread is free; the groups, in the order of their bytes, are the sorted
  // file. Group g holds the lines whose first two bytes, as a big-endian
  // number, are in [bounds[g], bounds[g+1]).
  const size_t wanted = std::clamp<size_t>(total / 4096, 1, 8 * size_t{threads});
  std::vector<size_t> bounds{0};
  size_t so_far = 0;
  for (size_t p = 0; p < kPrefixes; ++p) {
    so_far += prefixes[p];
    if (bounds.size() < wanted && so_far * wanted >= total * bounds.size() && so_far < total) bounds.push_back(p + 1);
  }
  bounds.push_back(kPrefixes);
  const size_t groups = bounds.size() - 1;
  std::vector<uint32_t> group_of_prefix(kPrefixes);
  for (size_t g = 0; g < groups; ++g) {
    for (size_t p = bounds[g]; p < bounds[g + 1]; ++p) group_of_prefix[p] = static_cast<uint32_t>(g);
  }
  // Where each source's keys of each group go in the one array of keys: the
  // groups one after the other, each holding the sources' keys in turn.
  std::vector<size_t> group_begin(groups + 1);
  for (size_t p = 0; p < kPrefixes; ++p) group_begin[group_of_prefix[p] + 1] += prefixes[p];
  for (size_t g = 0; g < groups; ++g) group_begin[g + 1] += group_begin[g];
  std::vector<std::vector<size_t>> places(sources.size(), std::vector<size_t>(groups));
  std::vector<size_t> filled(group_begin.begin(), group_begin.end() - 1);
  for (size_t s = 0; s < sources.size(); ++s) {
    for (size_t g = 0; g < groups; ++g) places[s][g] = filled[g];
    for (size_t p = 0; p < kPrefixes; ++p) filled[group_of_prefix[p]] += sources[s]->prefixes()[p];
  }
  // The bytes of each source's lines in each group, as they are written.
  std::vector<std::vector<uint64_t>> bytes(sources.size(), std::vector<uint64_t>(groups));
  std::unique_ptr<TagKey[]> keys(new TagKey[std::max<size_t>(total, 1)]);
  // Each line's key is made here, at its group's place.
  on_pool(sources.size(), threads, [&](size_t s) {
    std::vector<size_t>& place = places[s];
    std::vector<uint64_t>& group_bytes = bytes[s];
    const std::vector<uint32_t>& file_place = file_places[s];
    const std::vector<TagLines::FileLines>& made = sources[s]->files();
    for (size_t f = 0; f < made.size(); ++f) {
      const uint64_t file_size = made[f].file.size();
      for_each_line(made[f].lines, [&](std::string_view line) {
        const TagKey key = key_of(line, file_place[f]);
        // The line was counted under its key's prefix when it was kept; the
        // places of the groups' keys rest on it.
        if (prefix_of(key) != line_prefix(line)) std::abort();
        const size_t g = group_of_prefix[prefix_of(key)];
        group_bytes[g] += uint64_t{key.size} + 1 + file_size;
        keys[place[g]++] = key;
      });
    }
  });
  const std::string header = tags_header();
  // Each of `n` sorted lines as written: its name with its tab, its file
  // with its tab, the rest with its line feed.
  const auto append_lines = [&](const TagKey* sorted, size_t n, auto&& append) {
    // The lines lie anywhere in the run's memory: each is asked for a few
    // lines ahead, so that the reads overlap.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) {
        __builtin_prefetch(sorted[i + kAhead].data);
        __builtin_prefetch(sorted[i + kAhead].data + 64);
      }
      const TagKey& k = sorted[i];
      const size_t name = name_size_of(k);
      append(std::string_view(k.data, name), file_names[k.file], std::string_view(k.data + name, k.size - name + 1));
    }
  };
  // A group is sorted by its lines' first two bytes at once (a counting
  // sort), then each run of lines that share them by their further bytes. Each
  // sorting thread keeps its memory for the sort from group to group.
  struct SortSpace {
    std::unique_ptr<TagKey[]> keys;
    std::unique_ptr<TagKey[]> spare;
    size_t capacity = 0;
    std::vector<size_t> at;
    std::vector<size_t> filled;
  };
  // Each sorting thread's memory, made here on the calling thread (where
  // running out of memory ends the run with a message) to hold the largest
  // group, so that the sorting threads allocate nothing.
  size_t largest = 0;
  size_t widest = 0;
  for (size_t g = 0; g < groups; ++g) {
    largest = std::max(largest, group_begin[g + 1] - group_begin[g]);
    widest = std::max(widest, bounds[g + 1] - bounds[g]);
  }
  const auto make_spaces = [&](size_t count) {
    std::vector<SortSpace> spaces(count);
    for (SortSpace& space : spaces) {
      space.keys.reset(new TagKey[std::max<size_t>(largest, 1)]);
      space.spare.reset(new TagKey[std::max<size_t>(largest, 1)]);
      space.capacity = largest;
      space.at.reserve(widest + 1);
      space.filled.reserve(widest);
    }
    return spaces;
  };
  // Sorts group g; returns where its sorted keys are: in `space` (until its
  // next use) or, `in_place`, where they were.
  const auto sort_group = [&](size_t g, SortSpace& space, bool in_place) -> const TagKey* {
    TagKey* const first = &keys[group_begin[g]];
    const size_t n = group_begin[g + 1] - group_begin[g];
    const size_t low = bounds[g];
    const size_t buckets = bounds[g + 1] - bounds[g];
    if (n < 256) {
      std::sort(first, first + n, KeyLess());
      return first;
    }
    if (space.capacity < n) {
      space.keys.reset();
      space.spare.reset();
      space.keys.reset(new TagKey[n]);
      space.spare.reset(new TagKey[n]);
      space.capacity = n;
    }
    if (buckets == 1) {
      radix_sort(first, space.spare.get(), n, 2);
      return first;
    }
    std::vector<size_t>& at = space.at;
    at.assign(buckets + 1, 0);
    for (size_t i = 0; i < n; ++i) ++at[prefix_of(first[i]) - low + 1];
    for (size_t b = 0; b < buckets; ++b) at[b + 1] += at[b];
    TagKey* const by_bucket = space.keys.get();
    space.filled.assign(at.begin(), at.end() - 1);
    for (size_t i = 0; i < n; ++i) by_bucket[space.filled[prefix_of(first[i]) - low]++] = first[i];
    for (size_t b = 0; b < buckets; ++b) {
      if (at[b + 1] - at[b] > 1) radix_sort(by_bucket + at[b], space.spare.get() + at[b], at[b + 1] - at[b], 2);
    }
    if (!in_place) return by_bucket;
    std::copy(by_bucket, by_bucket + n, first);
    return first;
  };
  // A regular file is written at once by every thread, each group at its
  // place; anything else (a pipe, a file opened to append) in order.
  out.flush();
  const int fd = out.fd();
  struct stat st;
  const off_t base = fd >= 0 && out.error() == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                             (fcntl(fd, F_GETFL) & O_APPEND) == 0
                         ? lseek(fd, 0, SEEK_CUR)
                         : off_t{-1};
  if (base >= 0) {
    std::vector<uint64_t> group_at(groups + 1, static_cast<uint64_t>(base) + header.size());
    for (size_t g = 0; g < groups; ++g) {
      uint64_t group_size = 0;
      for (size_t s = 0; s < sources.size(); ++s) group_size += bytes[s][g];
      group_at[g + 1] = group_at[g] + group_size;
    }
    std::atomic<int> failed{0};
    // Writes `text` at `at`, keeping the first failure.
    const auto write_at = [&](std::string_view text, uint64_t at) {
      while (!text.empty() && failed.load(std::memory_order_relaxed) == 0) {
        const ssize_t written = pwrite(fd, text.data(), text.size(), static_cast<off_t>(at));
        if (written > 0) {
          text.remove_prefix(static_cast<size_t>(written));
          at += static_cast<uint64_t>(written);
        } else if (written == 0) {
          int expected = 0;
          failed.compare_exchange_strong(expected, EIO);
        } else if (errno != EINTR) {
          int expected = 0;
          failed.compare_exchange_strong(expected, errno);
        }
      }
    };
    write_at(header, static_cast<uint64_t>(base));
    std::atomic<size_t> next{0};
    const size_t workers_wanted = std::min<size_t>(threads, groups);
    std::barrier written(static_cast<std::ptrdiff_t>(workers_wanted));
    std::vector<TagLines*> releasable;
    if (collected != nullptr) {
      for (const std::unique_ptr<TagLines>& p : collected->parts()) releasable.push_back(p.get());
    }
    std::atomic<size_t> next_release{0};
    std::vector<SortSpace> spaces = make_spaces(workers_wanted);
    // The lines go out a buffer at a time.
    constexpr size_t kBuffer = size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> buffers;
    for (size_t w = 0; w < workers_wanted; ++w) buffers.emplace_back(new char[kBuffer]);
    const auto sort_and_write = [&](size_t worker) {
      SortSpace& space = spaces[worker];
      char* const buffer = buffers[worker].get();
      size_t used = 0;
      uint64_t at = 0;
      const auto put = [&](std::string_view text) {
        while (text.size() > kBuffer - used) {
          const size_t part = kBuffer - used;
          std::memcpy(buffer + used, text.data(), part);
          text.remove_prefix(part);
          write_at(std::string_view(buffer, kBuffer), at);
          at += kBuffer;
          used = 0;
        }
        std::memcpy(buffer + used, text.data(), text.size());
        used += text.size();
      };
      for (size_t g = next.fetch_add(1); g < groups; g = next.fetch_add(1)) {
        const TagKey* sorted = sort_group(g, space, false);
        at = group_at[g];
        used = 0;
        append_lines(sorted, group_begin[g + 1] - group_begin[g],
                     [&](std::string_view name, std::string_view file, std::string_view rest) {
                       put(name);
                       put(file);
                       put(rest);
                     });
        write_at(std::string_view(buffer, used), at);
      }
      // Once every line is written, the threads return the lines' memory
      // and the keys' together, rather than one thread at the end.
      written.arrive_and_wait();
      for (size_t r = next_release.fetch_add(1); r <= releasable.size(); r = next_release.fetch_add(1)) {
        if (r == releasable.size()) {
          keys.reset();
        } else {
          releasable[r]->release();
        }
      }
    };
    std::vector<std::thread> workers;
    for (size_t t = 1; t < workers_wanted; ++t) workers.emplace_back(sort_and_write, t);
    sort_and_write(0);
    for (std::thread& w : workers) w.join();
    // Whatever is written next follows the tags file.
    lseek(fd, static_cast<off_t>(group_at[groups]), SEEK_SET);
    if (failed.load() != 0) out.fail(failed.load());
    return;
  }
  out.write(header);
  const auto write_group = [&](size_t g, const TagKey* sorted) {
    append_lines(sorted, group_begin[g + 1] - group_begin[g],
                 [&](std::string_view name, std::string_view file, std::string_view rest) {
      out.write(name);
      out.write(file);
      out.write(rest);
    });
  };
  if (threads == 1 || groups == 1) {
    SortSpace space = std::move(make_spaces(1)[0]);
    for (size_t g = 0; g < groups; ++g) write_group(g, sort_group(g, space, false));
    return;
  }
  // The calling thread writes the groups in order while the others sort.
  std::mutex mutex;
  std::condition_variable sorted;
  std::vector<char> done(groups, 0);
  std::atomic<size_t> next{0};
  std::vector<std::thread> sorters;
  std::vector<SortSpace> spaces = make_spaces(std::min<size_t>(threads, groups));
  for (size_t t = 0; t < spaces.size(); ++t) {
    sorters.emplace_back([&, t] {
      SortSpace& space = spaces[t];
      for (size_t g = next.fetch_add(1); g < groups; g = next.fetch_add(1)) {
        sort_group(g, space, true);
        {
          std::lock_guard lock(mutex);
          done[g] = 1;
        }
        sorted.notify_one();
      }
    });
  }
  for (size_t g = 0; g < groups; ++g) {
    {
      std::unique_lock lock(mutex);
      sorted.wait(lock, [&] { return done[g] != 0; });
    }
    write_group(g, &keys[group_begin[g]]);
  }
  for (std::thread& t : sorters) t.join();
}

}  // namespace rscan::tree
