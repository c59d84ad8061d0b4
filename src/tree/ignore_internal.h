// The ignore engine's compiled patterns and the reading of files, shared by
// its three sources (ignore_glob.cpp, ignore_config.cpp, ignore.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/ignore.h"

namespace rscan::tree {

// The path an entry is matched by, relative to the directory of the file
// whose patterns are asked: the entry's own name is always at hand; the
// whole path is built only for a pattern that holds a '/' and could match
// (most never get that far), which is why it is behind a call.
class EntryText {
 public:
  EntryText(std::string_view name, uint32_t components) : name_(name), components_(components) {}
  std::string_view name() const { return name_; }
  // The number of '/'-separated components of the whole path.
  uint32_t components() const { return components_; }
  virtual std::string_view full() const = 0;
  // The first component of the whole path.
  virtual std::string_view first_component() const = 0;

 protected:
  ~EntryText() = default;

 private:
  std::string_view name_;
  uint32_t components_;
};

// One step of a general pattern, as a state of the automaton that matches
// it: the state consumes one byte (a literal, `?`, a bracket expression) or
// may be skipped (`*` within a component, `**` across them). `**/` (zero
// or more whole directories) is two states: `dirs` consumes nothing and
// leads both past the pair (no directory) and to `dirs_loop`, which takes
// any bytes and leaves after a '/'.
struct GlobOp {
  enum Code : uint8_t { literal, any, bracket, star, star_star, dirs, dirs_loop };
  Code code;
  uint8_t byte;
  uint32_t bracket_index;
};

struct IgnoreFile::Compiled {
  // How a run of ops is matched: `literal` bytes, a `suffix` or `prefix`
  // (literal bytes after or before one `*`), `fixed` ops of one byte each
  // (literals, `?`, brackets: compared in place, as are `fixed_suffix` and
  // `fixed_prefix`, with one `*` before or after them), or the automaton.
  enum class Kind : uint8_t { literal, suffix, prefix, fixed, fixed_suffix, fixed_prefix, general, never };
  // A matcher of one run of ops.
  struct Matcher {
    Kind kind = Kind::never;
    // The literal bytes (escapes resolved).
    uint32_t text_begin = 0;
    uint32_t text_size = 0;
    uint32_t ops_begin = 0;
    uint32_t ops_size = 0;
    // The fewest bytes a match needs.
    uint32_t min_size = 0;
  };
  struct Pattern {
    Matcher whole;
    // For a pattern matched against the whole path: what the entry's own
    // name must match, and the literal the path's first component must be
    // (none when head_size is 0), both asked first.
    Matcher tail;
    bool has_tail = false;
    uint32_t head_begin = 0;
    uint32_t head_size = 0;
    // For a pattern with a '/' and no `**`: the number of components a
    // matching path has (0 for any number).
    uint32_t components = 0;
    bool negated = false;
    bool dir_only = false;
    // Matched against the whole path rather than the name alone.
    bool path = false;
  };

  std::vector<Pattern> patterns;
  std::string text;
  std::vector<GlobOp> ops;
  std::vector<std::array<uint64_t, 4>> brackets;

  // A file with many patterns finds those that are a literal name or a
  // `*.ext` by one lookup each instead of trying them in turn: for each
  // name (and each extension) the last such pattern, and the last that is
  // not for directories only. The other patterns are tried in turn, only
  // those after the best found by lookup.
  struct Slot {
    int32_t any = -1;
    int32_t file = -1;
  };
  std::unordered_map<std::string_view, Slot> by_name;
  std::unordered_map<std::string_view, Slot> by_extension;
  std::vector<uint32_t> scanned;
  bool indexed = false;
  // Builds the lookups once every pattern is in (when there are enough
  // patterns to gain from them).
  void build_index();

  // Compiles one line of an ignore file, already cut from its end of line
  // and trimmed of trailing spaces. Returns false for a line that is
  // skipped or a pattern that could never match (which is then kept as
  // such when `keep_never` is set).
  bool add_line(std::string_view line, bool keep_never, std::string* error);

  // Adds every line of a file's text; stops and returns false once the
  // patterns take more than about `limit` bytes.
  bool add_text(std::string_view text, size_t limit);

  // The last matching pattern's verdict.
  IgnoreMatch match(const EntryText& entry, bool is_dir) const;

  // The same verdict for a whole path, found the slow way: every pattern
  // tried in turn with its automaton, no lookup, no shortcut. For the
  // fuzzer, which holds the shortcuts to it.
  IgnoreMatch reference_match(std::string_view rel_path, bool is_dir) const;

 private:
  Matcher classify(size_t from, size_t to, bool affixes);
  bool matches(const Matcher& m, std::string_view subject) const;
  bool fixed_at(const Matcher& m, uint32_t first_op, const char* bytes) const;
  // Whether a one-byte op takes `byte`; true for the others.
  bool accepts(const GlobOp& op, char byte) const;
  bool matches(const Pattern& pattern, const EntryText& entry, bool is_dir) const;
};

// Reads a small file whole. `dirfd` and `name` as for openat; `follow`
// says whether a symbolic link there is followed. A missing file is no
// warning; anything else that stops the read (a link not followed, a file
// that is not a regular file, one larger than `limit`, an error) is one
// warning for `shown`. Returns whether `out` holds the file.
bool read_rules_file(int dirfd, const char* name, bool follow, std::string_view shown, Warnings& warnings,
                     std::string& out);

// The largest ignore file that is read.
inline constexpr size_t kIgnoreFileLimit = size_t{16} << 20;

// Finds the path of the user's global excludes file from the user's git
// configuration and environment (see load_global_excludes), or "" when
// there is none.
std::string find_global_excludes_path(Warnings& warnings);

// One entry of git configuration text: section and key in lower case.
struct GitConfigEntry {
  std::string_view section;
  std::string_view subsection;
  std::string_view key;
  std::string_view value;
  // False for a key with no '=' (git's boolean true).
  bool has_value;
};

// Calls `entry` for each entry of git configuration text, in order.
// Returns false, with the line and the reason in `error`, at the first
// line that is not git configuration syntax (git refuses such a file).
bool parse_git_config(std::string_view text, const std::function<void(const GitConfigEntry&)>& entry,
                      std::string* error);

}  // namespace rscan::tree
