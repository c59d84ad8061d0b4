// Which entries of a tree a search leaves out: git's ignore files, the
// `.ignore` files of searching tools, the user's global excludes and the
// `-g/--glob` globs of the command line, all decided in this process (no
// program is started, nothing of a repository's own configuration is read).
//
// The walker asks once per directory entry. Patterns are compiled once when
// a file is read; a decision allocates nothing and takes no lock, so one
// IgnoreDir may be asked by every walking thread at once.
//
// What the walker must do for the rules to mean what git means:
// - Decide a directory before entering it and never enter one that is
//   ignored. git cannot re-include a file whose parent directory is
//   excluded ("!dir/file" under "dir/"), and that falls out of not
//   descending: no rule below an ignored directory is ever asked.
// - Call IgnoreDir::child for every directory it enters, with a descriptor
//   of that directory, before deciding its entries.
// - Skip the `.git` entry itself (git never lists it); hidden entries and
//   links are the walker's own concern.
// - Ask the -g globs (GlobSet) first: a glob that matches decides; then
//   IgnoreDir::decide.
// - Load the user's global excludes once per run (load_global_excludes)
//   and pass them in IgnoreOptions to every start().
// - A starting directory is searched whatever the rules above it say of
//   it (its entries are still matched against them).
// - Warnings name files relative to the directory the call was about:
//   prefix them with that directory's path as shown to the user.
// start() and child() read files and may run on any thread at once;
// decide() reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rscan::tree {

// What the rules say about one entry: no rule matched it, the last matching
// rule ignores it, or the last matching rule is a `!` rule that keeps it
// (which stops shallower or lower-precedence files from ignoring it).
enum class IgnoreMatch : uint8_t { none, ignore, keep };

// A file the rules could not be read from, or a line of the user's git
// configuration that could not be understood. `path` is relative to the
// directory the call was about (".gitignore", "../.gitignore",
// ".git/info/exclude") or absolute for the user's own files.
struct IgnoreWarning {
  std::string path;
  std::string message;
};

// Collects the warnings of one thread's calls; never printed by the ignore
// engine itself.
struct Warnings {
  std::vector<IgnoreWarning> items;
  void add(std::string path, std::string message) { items.push_back({std::move(path), std::move(message)}); }
};

// The compiled patterns of one file in gitignore(5) syntax. Matching is on
// bytes and case-sensitive (as git without core.ignoreCase); names need not
// be UTF-8.
class IgnoreFile {
 public:
  IgnoreFile();
  ~IgnoreFile();
  IgnoreFile(IgnoreFile&&) noexcept;
  IgnoreFile& operator=(IgnoreFile&&) noexcept;

  // Compiles every line of `text`. Never fails: lines git skips (blank,
  // comments) are skipped, and a pattern git could never match (an
  // unclosed `[`, a trailing backslash) is kept but matches nothing.
  static IgnoreFile parse(std::string_view text);

  // The same, but stops (and sets `complete` to false) as soon as the
  // compiled patterns would take more than `memory_limit` bytes, so that a
  // huge file costs no more than the limit even while it is compiled.
  static IgnoreFile parse(std::string_view text, size_t memory_limit, bool& complete);

  // The rule for `rel_path`: relative to the directory that holds the
  // file, '/'-separated, without a leading or trailing '/'. The last
  // matching pattern decides.
  IgnoreMatch match(std::string_view rel_path, bool is_dir) const;

  bool empty() const;

  // About how many bytes the compiled patterns take.
  size_t memory() const;

  // The compiled form, shared with GlobSet and IgnoreDir.
  struct Compiled;
  const Compiled& compiled() const;

 private:
  std::unique_ptr<Compiled> compiled_;
};

// The `-g/--glob` globs of one run, in command-line order: gitignore
// globs matched against an entry's path relative to the directory searched.
// A glob that matches an entry keeps it (whatever other rules say), a glob
// with a leading `!` ignores it, the last matching glob decides; when at
// least one glob without `!` was given, a file that no glob matches is
// ignored (a directory is not, so that the walk still reaches its files).
class GlobSet {
 public:
  GlobSet();
  ~GlobSet();
  GlobSet(GlobSet&&) noexcept;
  GlobSet& operator=(GlobSet&&) noexcept;

  // Adds one glob. A glob that could never match (empty, an unclosed `[`,
  // an unknown `[:class:]`, a trailing backslash) is refused: false, with
  // the reason in `error` when given.
  bool add(std::string_view glob, std::string* error = nullptr);

  IgnoreMatch match(std::string_view rel_path, bool is_dir) const;
  bool empty() const;

 private:
  std::unique_ptr<IgnoreFile::Compiled> compiled_;
  bool has_positive_ = false;
};

struct IgnoreOptions {
  // No rule of any file applies (--no-ignore): nothing is read.
  bool no_ignore = false;
  // Whether `.ignore` files are read (in every directory, inside a git
  // repository or not; they take precedence over `.gitignore`).
  bool dot_ignore = true;
  // The user's global excludes (load_global_excludes), or null for none.
  // They apply inside every git repository, below every other file.
  std::shared_ptr<const IgnoreFile> global_excludes;
  // The most memory the compiled rules of one search (one start() and
  // its children) may hold at once. A file that would go beyond it is
  // skipped with a warning, so that a tree of huge ignore files in deep
  // directories cannot take all memory; real ones take kilobytes.
  size_t memory_limit = size_t{64} << 20;
};

// Reads the user's global excludes file: `core.excludesFile` of the user's
// global git configuration ($GIT_CONFIG_GLOBAL, else
// $XDG_CONFIG_HOME/git/config then ~/.gitconfig, the later winning), else
// $XDG_CONFIG_HOME/git/ignore (XDG_CONFIG_HOME defaulting to ~/.config).
// Null when there is none. Never a repository's configuration.
std::shared_ptr<const IgnoreFile> load_global_excludes(Warnings& warnings);

// The rules that apply to the entries of one directory: its own files
// chained to its parent's. Immutable once built; share it between threads
// through std::shared_ptr<const IgnoreDir>.
//
// Precedence, as searching tools have it: any `.ignore` rule (the deepest
// file that matches) over any `.gitignore` rule; among `.gitignore` files
// of the same repository the deepest that matches; then the repository's
// `.git/info/exclude`; then the user's global excludes. A directory that
// holds `.git` (a directory, or a file as in submodules and worktrees)
// starts a new repository: the enclosing repository's `.gitignore` and
// exclude rules do not apply inside it. Outside any git repository only
// `.ignore` files apply.
class IgnoreDir : public std::enable_shared_from_this<IgnoreDir> {
 public:
  // Which of the names child() looks for the walker has already seen in
  // the child directory's entries (it may pass what it read, sparing a
  // system call per name). Unknown means child() looks itself.
  enum Present : uint8_t {
    present_unknown = 0,
    present_known = 1,  // the other bits are meaningful
    present_git = 2,
    present_gitignore = 4,
    present_dot_ignore = 8,
  };

  // The rules for the directory open as `dirfd` (not closed, not kept)
  // where a search starts: its own files and, when it lies inside a git
  // repository, those of every directory up to the repository's top
  // (found through `..`), so that a subdirectory is searched as it would be
  // from the top.
  static std::shared_ptr<const IgnoreDir> start(int dirfd, const IgnoreOptions& options, Warnings& warnings);

  // The rules for the subdirectory `name` of this directory, open as
  // `child_dirfd` (not closed, not kept). With no_ignore, this same
  // object. `present`: present_known and a bit for each of `.git` (of any
  // type), `.gitignore` and `.ignore` seen among the child's entries.
  std::shared_ptr<const IgnoreDir> child(int child_dirfd, std::string_view name, Warnings& warnings,
                                         uint8_t present = present_unknown) const;

  // The rule for the entry `name` (a single name, no '/') of this
  // directory.
  IgnoreMatch decide(std::string_view name, bool is_dir) const;

  // Whether this directory lies in a git repository (its own or above).
  bool in_git_repository() const { return repo_ != nullptr; }

  // Whether no rule at all applies here (decide always answers none).
  bool empty() const { return dot_level_ == nullptr && git_level_ == nullptr && repo_rules_ == false; }

  // Built by start() and child() only.
 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit IgnoreDir(Key);
  ~IgnoreDir();

 private:
  friend struct EntryPath;
  // Sets the links a decision follows, once the directory's own files are
  // read and its parent and repository are known.
  static void link(IgnoreDir& d, const IgnoreDir* parent, bool new_repository, bool global_rules);

  std::shared_ptr<const IgnoreDir> parent_;
  // The options and the memory the rules of this search hold, shared by
  // the whole chain.
  struct Shared;
  std::shared_ptr<Shared> shared_;
  // The memory this directory's rules hold.
  size_t charged_ = 0;
  // This directory's name in its parent (empty at the top of the chain)
  // and its depth below the top.
  std::string name_;
  uint32_t depth_ = 0;
  // The directory that holds this repository's `.git`, or null outside any.
  const IgnoreDir* repo_ = nullptr;
  IgnoreFile gitignore_;
  IgnoreFile dot_ignore_;
  // Of the repository's top only: its .git/info/exclude.
  IgnoreFile exclude_;
  // The nearest directory at or above this one with `.ignore` rules, and
  // the nearest within this repository with `.gitignore` rules (null when
  // none), so that a decision visits only directories with rules.
  const IgnoreDir* dot_level_ = nullptr;
  const IgnoreDir* git_level_ = nullptr;
  // The same for the directories above this one.
  const IgnoreDir* dot_up_ = nullptr;
  const IgnoreDir* git_up_ = nullptr;
  // Whether the repository's exclude or the global excludes have rules.
  bool repo_rules_ = false;
};

}  // namespace rscan::tree
