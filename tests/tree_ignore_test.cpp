// The ignore engine of rscan-tree against git itself: a table of patterns
// and paths whose answers git's `check-ignore` must give too, and trees
// (with deeper files, nested repositories, info/exclude, the user's global
// excludes, a search started below the top) walked with the engine and
// listed by `git ls-files --others --exclude-standard`. Then what git does
// not know: `.ignore` files, the `-g` globs, files that must not be read,
// the user's git configuration, and chains as deep as a hostile tree.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tree/ignore.h"
#include "tree/ignore_internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using rscan::tree::GlobSet;
using rscan::tree::IgnoreDir;
using rscan::tree::IgnoreFile;
using rscan::tree::IgnoreMatch;
using rscan::tree::IgnoreOptions;
using rscan::tree::Warnings;
using Names = std::vector<std::string>;

constexpr IgnoreMatch none = IgnoreMatch::none;
constexpr IgnoreMatch ignore = IgnoreMatch::ignore;
constexpr IgnoreMatch keep = IgnoreMatch::keep;

const char* spell(IgnoreMatch m) { return m == none ? "none" : m == ignore ? "ignore" : "keep"; }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary directory, removed with everything in it (links are removed,
// not followed). HOME and XDG_CONFIG_HOME point into it while it lives, so
// that neither git nor the engine sees the real user's configuration.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "rscan-ignore-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "home" / "xdg").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("GIT_CONFIG_GLOBAL");
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a program (found in PATH) in `directory`, with `input` on its
// standard input, and takes its standard output.
Outcome run(const fs::path& directory, std::vector<std::string> args, const std::string& input = "") {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // git's complaints about the broken files given it on purpose.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  Outcome outcome;
  if (spawned == 0) {
    // The inputs here are small enough for the pipe's buffer.
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      ADD_FAILURE() << "short write to " << args[0];
    }
  }
  close(in[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, got);
  close(out[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

Names split_nul(const std::string& text) {
  Names names;
  std::string name;
  for (char c : text) {
    if (c == '\0') {
      names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  return names;
}

void git_init(const fs::path& directory) {
  fs::create_directories(directory);
  ASSERT_EQ(run(directory, {"git", "init", "-q"}).status, 0) << "git init in " << directory;
}

// ---------------------------------------------------------------------------
// Patterns, one file at a time.

struct Row {
  std::string text;  // the ignore file
  std::string path;
  bool is_dir;
  IgnoreMatch expected;
};

// clang-format off
const Row kRows[] = {
    // A name without '/' matches at any depth; a '/' at the start or in the middle anchors.
    {"foo", "foo", false, ignore},
    {"foo", "a/foo", false, ignore},
    {"foo", "foobar", false, none},
    {"/foo", "foo", false, ignore},
    {"/foo", "a/foo", false, none},
    {"a/foo", "a/foo", false, ignore},
    {"a/foo", "b/a/foo", false, none},
    {"a\\/b", "a/b", false, ignore},
    // A trailing '/' is for directories only.
    {"foo/", "foo", false, none},
    {"foo/", "foo", true, ignore},
    {"foo/", "a/foo", true, ignore},
    {"a/b/", "a/b", true, ignore},
    {"a/b/", "a/b", false, none},
    {"*/", "d", true, ignore},
    {"*/", "f", false, none},
    {"/", "x", false, none},
    // Negation: the last matching line decides; `\!` is a literal '!'.
    {"*.log\n!keep.log", "keep.log", false, keep},
    {"*.log\n!keep.log", "x.log", false, ignore},
    {"!keep.log\n*.log", "keep.log", false, ignore},
    {"!bang", "bang", false, keep},
    {"\\!bang", "!bang", false, ignore},
    {"*\n!*/", "d", true, keep},
    {"*\n!*/", "f", false, ignore},
    // Comments, `\#`, blank lines, trailing spaces (unless escaped), leading spaces kept.
    {"#hash", "#hash", false, none},
    {"\\#hash", "#hash", false, ignore},
    {"\n\n  \nfoo\n", "foo", false, ignore},
    {"trail  ", "trail", false, ignore},
    {"trail\\ ", "trail ", false, ignore},
    {"trail\\ ", "trail", false, none},
    {"a\\  ", "a ", false, ignore},
    {"  x", "  x", false, ignore},
    {"tab\t", "tab\t", false, ignore},
    // Line ends and a byte order mark.
    {"foo\r\nbar\r\n", "bar", false, ignore},
    {"foo\r\r\n", "foo\r", false, ignore},
    {"\xEF\xBB\xBF" "foo", "foo", false, ignore},
    // `*`, `?` and brackets never match '/'.
    {"*", "anything", false, ignore},
    {"*.rs", "dir/x.rs", false, ignore},
    {"?.rs", "a.rs", false, ignore},
    {"?.rs", "ab.rs", false, none},
    {"x/a?b", "x/a/b", false, none},
    {"a/*/c", "a/b/c", false, ignore},
    {"a/*/c", "a/b/d/c", false, none},
    {"x/a[/]b", "x/a/b", false, none},
    {"\\*", "*", false, ignore},
    {"\\*", "x", false, none},
    {"foo\\", "foo", false, none},
    {"x/foo\\", "x/foo", false, none},
    // Bracket expressions as git's wildmatch has them.
    {"[abc].txt", "b.txt", false, ignore},
    {"[!abc].txt", "b.txt", false, none},
    {"[^abc].txt", "d.txt", false, ignore},
    {"[a-c]x", "bx", false, ignore},
    {"[a-c]x", "dx", false, none},
    {"[]]x", "]x", false, ignore},
    {"[!]]x", "ax", false, ignore},
    {"[a-]x", "-x", false, ignore},
    {"[-a]x", "-x", false, ignore},
    {"[\\]]x", "]x", false, ignore},
    {"[c-a]x", "bx", false, none},
    {"[[:alpha:]]1", "Q1", false, ignore},
    {"[[:digit:]]x", "5x", false, ignore},
    {"[[:digit:]]x", "ax", false, none},
    {"[[:space:]]x", " x", false, ignore},
    {"[[:upper:][:digit:]]y", "7y", false, ignore},
    {"[[:punct:]]p", "_p", false, ignore},
    {"[[:xdigit:]]h", "Fh", false, ignore},
    {"[[:alpha:]]1", "\xC3\xA9" "1", false, none},
    {"[[:bogus:]]x", "bx", false, none},
    {"[[:alpha]x", "ax", false, ignore},
    {"[abc", "[abc", false, none},
    {"*[", "x[", false, none},
    // `**` forms.
    {"**/foo", "foo", false, ignore},
    {"**/foo", "a/b/foo", false, ignore},
    {"/**/x", "d/e/x", false, ignore},
    {"a/**/b", "a/b", false, ignore},
    {"a/**/b", "a/x/y/b", false, ignore},
    {"a/**/b", "ax/b", false, none},
    {"a/**/b", "a/xb", false, none},
    {"**//a", "-/a", false, none},
    {"a/**", "a/x", false, ignore},
    {"a/**", "a/x/y", false, ignore},
    {"a/**", "a", true, none},
    {"**", "x/y", false, ignore},
    {"***", "x", false, ignore},
    {"foo**", "foobar", false, ignore},
    {"a**b", "axxb", false, ignore},
    {"x/a**b", "x/a/b", false, none},
    // git compares a pattern's literal start by itself, so a `**` right
    // after it crosses directories.
    {"x/foo**\n!x/foob", "x/foob/c", false, ignore},
    {"x/y**z", "x/y/z", false, none},
    {"b**/[]a]", "ba", true, ignore},
    {"b**/a", "bq/a", false, ignore},
    // Bytes, not characters; case-sensitive.
    {"bad\xff*", "bad\xff.rs", false, ignore},
    {"bad\xfe*", "bad\xff.rs", false, none},
    {"Foo", "foo", false, none},
    {"?x", "\xC3\xA9x", false, none},
    // A name many stars cannot match is answered at once.
    {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false, none},
    {"a/**/**/**/**/**/**/**/**/**/**/**/b", "a/c/c/c/c/c/c/c/c/c/c/c/c/c/d", false, none},
};
// clang-format on

// Lays out one row's path (its parent directories, the path as a file or a
// directory) and its ignore file in a new repository.
void lay_out(const fs::path& repo, const Row& row) {
  write_file(repo / ".gitignore", row.text);
  const fs::path path = repo / row.path;
  fs::create_directories(path.parent_path());
  if (row.is_dir) {
    fs::create_directories(path);
  } else {
    write_file(path, "");
  }
}

TEST(IgnoreFileTest, MatchesTheTableAsGitDoes) {
  Sandbox sandbox;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": pattern text \"" + row.text + "\" path \"" + row.path + "\"");
    const IgnoreFile file = IgnoreFile::parse(row.text);
    EXPECT_EQ(spell(file.match(row.path, row.is_dir)), std::string(spell(row.expected)));

    // git's own answer for the same file and path: the pattern that decides,
    // with its '!' when it keeps the path.
    const fs::path repo = sandbox.root() / ("row" + std::to_string(i));
    git_init(repo);
    lay_out(repo, row);
    const Outcome git = run(repo, {"git", "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"}, row.path + '\0');
    const Names fields = split_nul(git.out);
    ASSERT_EQ(fields.size(), 4u) << "git check-ignore said: " << git.out;
    const IgnoreMatch by_git = fields[2].empty() ? none : fields[2][0] == '!' ? keep : ignore;
    EXPECT_EQ(spell(by_git), std::string(spell(row.expected))) << "git's pattern: " << fields[2];
  }
}

// A file with many names and extensions, which the engine looks up rather
// than tries in turn, mixed with negations, directory-only lines and other
// patterns before and after them: every answer as git's.
TEST(IgnoreFileTest, ManyPatternsAnswerAsGitDoes) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "n" + std::to_string(i) + (i % 9 == 4 ? "/" : "") + "\n";
  for (int i = 0; i < 10; ++i) text += "*.e" + std::to_string(i) + "\n";
  text += "!n7\n!keep.e3\nn1?\n/anch*\n!n2*\n*.e5\n!*.e6\nn30\n[nm]33\n*.e1.e2\n";
  struct Path {
    std::string name;
    bool is_dir;
  };
  std::vector<Path> paths;
  for (int i = 0; i < 42; ++i) paths.push_back({"n" + std::to_string(i), i % 5 == 3 || i % 9 == 4});
  for (const char* name : {"a.e3", "keep.e3", "z.e11", "n12.e4", "n15x", "anchor", "x.e5", "y.e6", "n25.e0", ".e7",
                           "e7", "m33", "q.e1.e2", "q.e2", "d.e9"}) {
    paths.push_back({name, false});
  }
  paths.push_back({"dir.e8", true});
  const IgnoreFile file = IgnoreFile::parse(text);
  ASSERT_TRUE(file.compiled().indexed);

  Sandbox sandbox;
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  write_file(repo / ".gitignore", text);
  std::string input;
  for (const Path& p : paths) {
    if (p.is_dir) {
      fs::create_directories(repo / p.name);
    } else {
      write_file(repo / p.name, "");
    }
    input += p.name + '\0';
  }
  const Outcome git = run(repo, {"git", "check-ignore", "--no-index", "-v", "-n", "-z", "--stdin"}, input);
  const Names fields = split_nul(git.out);
  ASSERT_EQ(fields.size(), 4 * paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& pattern = fields[4 * i + 2];
    const IgnoreMatch by_git = pattern.empty() ? none : pattern[0] == '!' ? keep : ignore;
    EXPECT_EQ(spell(file.match(paths[i].name, paths[i].is_dir)), std::string(spell(by_git)))
        << paths[i].name << (paths[i].is_dir ? "/" : "") << " (git's pattern: " << pattern << ")";
  }
}

TEST(IgnoreFileTest, EmptyFilesAndCommentsHoldNoRules) {
  EXPECT_TRUE(IgnoreFile::parse("").empty());
  EXPECT_TRUE(IgnoreFile::parse("# only\n\n# comments\n").empty());
  EXPECT_FALSE(IgnoreFile::parse("x").empty());
  EXPECT_EQ(IgnoreFile().match("anything", false), none);
}

// ---------------------------------------------------------------------------
// Trees walked with the engine against git's listing.

// The files a walk from `start` finds with the engine, relative to `start`,
// sorted; it does not enter `.git` nor an ignored directory.
void walk(int dirfd, const std::string& prefix, const std::shared_ptr<const IgnoreDir>& rules, Names& out,
          Warnings& warnings) {
  std::vector<std::pair<std::string, bool>> entries;
  {
    const int copy = dup(dirfd);
    DIR* dir = fdopendir(copy);
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      struct stat st;
      ASSERT_EQ(fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
      entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    closedir(dir);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_dir] : entries) {
    if (rules->decide(name, is_dir) == ignore) continue;
    if (!is_dir) {
      out.push_back(prefix + name);
      continue;
    }
    const int child = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(child, 0);
    walk(child, prefix + name + "/", rules->child(child, name, warnings), out, warnings);
    close(child);
  }
}

Names engine_files(const fs::path& start, const IgnoreOptions& options, Warnings& warnings) {
  Names out;
  const int fd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd < 0) return out;
  walk(fd, "", IgnoreDir::start(fd, options, warnings), out, warnings);
  close(fd);
  std::sort(out.begin(), out.end());
  return out;
}

// git's untracked files that are not ignored, relative to `start`; a nested
// repository (which git lists as "name/") is listed by its own git.
Names git_files(const fs::path& start) {
  Names out;
  const Outcome git = run(start, {"git", "ls-files", "--others", "--exclude-standard", "-z"});
  EXPECT_EQ(git.status, 0);
  for (const std::string& name : split_nul(git.out)) {
    if (!name.empty() && name.back() == '/') {
      for (const std::string& inner : git_files(start / name)) out.push_back(name + inner);
    } else {
      out.push_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Scenario {
  const char* what;
  // Repositories made before the files, relative to the sandbox's tree.
  std::vector<std::string> repos;
  // Files with their contents; a path ending in '/' is a directory.
  std::vector<std::pair<std::string, std::string>> files;
  // Where searches start, besides the top.
  std::vector<std::string> starts;
  // The user's ~/.gitconfig, and files in the user's home.
  std::string gitconfig;
  std::vector<std::pair<std::string, std::string>> home;
};

// clang-format off
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"the forms of one file",
       {"."},
       {{".gitignore",
         "*.log\n!keep.log\n/build\ndocs/**/*.tmp\nfoo/\n**/gen\n\\#hash\n\\!bang\ntrail\\ \nsp  \n"
         "bad\xff*\nx/foo**\n!x/foob\n"},
        {"a.log", ""}, {"keep.log", ""}, {"sub/b.log", ""}, {"sub/keep.log", ""}, {"build/x.rs", ""},
        {"sub/build/y.rs", ""}, {"docs/a.tmp", ""}, {"docs/x/y/b.tmp", ""}, {"docs/x/c.md", ""}, {"foo/z.rs", ""},
        {"bar/foo", ""}, {"deep/er/gen/q.rs", ""}, {"#hash", ""}, {"!bang", ""}, {"trail ", ""}, {"sp", ""},
        {"bad\xff.rs", ""}, {"bad\xfe.rs", ""}, {"x/foob/c", ""}, {"x/foob/d/e", ""}, {"x/fo", ""}, {"main.rs", ""}},
       {"sub", "docs/x"},
       "",
       {}},
      {"deeper files over shallower, and a parent that cannot be re-included",
       {"."},
       {{".gitignore", "*.txt\nout/\n!out/keep\nlib/*\n!lib/inc\n"},
        {"a.txt", ""}, {"s/.gitignore", "!b.txt\n/c.rs\n"}, {"s/b.txt", ""}, {"s/a.txt", ""}, {"s/c.rs", ""},
        {"s/t/c.rs", ""}, {"s/t/b.txt", ""}, {"s/t/.gitignore", "b.txt\n"}, {"out/keep", ""}, {"out/x", ""},
        {"lib/inc/h.rs", ""}, {"lib/src/m.rs", ""}, {"lib/f.rs", ""}, {"u/.gitignore", "*\n!.gitignore\n"},
        {"u/v.rs", ""}},
       {"s", "s/t"},
       "",
       {}},
      {"info/exclude and the user's excludes, lowest first",
       {"."},
       {{".git/info/exclude", "*.ex\n!keep.gl\n"},
        {".gitignore", "!un.ex\n"},
        {"a.ex", ""}, {"un.ex", ""}, {"b.gl", ""}, {"keep.gl", ""}, {"d/c.gl", ""}, {"d/e.rs", ""}},
       {"d"},
       "[core]\n\texcludesFile = ~/global-excludes\n",
       {{"global-excludes", "*.gl\n"}}},
      {"the XDG excludes when no core.excludesFile is set",
       {"."},
       {{"a.xdg", ""}, {"b.rs", ""}},
       {},
       "",
       {{"xdg/git/ignore", "*.xdg\n"}}},
      {"nested repositories follow their own rules only",
       {".", "n", "n/m"},
       {{".gitignore", "*.a\nskip/\n"},
        {"x.a", ""}, {"n/.gitignore", "*.b\n"}, {"n/.git/info/exclude", "*.c\n"}, {"n/x.a", ""}, {"n/y.b", ""},
        {"n/z.c", ""}, {"n/skip/w.rs", ""}, {"n/sub/v.b", ""}, {"n/sub/u.rs", ""}, {"n/m/k.b", ""}, {"n/m/l.c", ""}, {"n/m/j.a", ""},
        {"skip/q.rs", ""}, {"r.rs", ""}},
       {"n", "n/sub"},
       "",
       {}},
      {"a search started in a subdirectory uses the rules above it",
       {"."},
       {{".gitignore", "/top.rs\nsub/only-here\n/sub/anch/\nlevel/*.gen\n"},
        {"top.rs", ""}, {"sub/top.rs", ""}, {"sub/only-here", ""}, {"sub/anch/x.rs", ""}, {"sub/level/a.gen", ""},
        {"sub/sub/level/b.gen", ""}, {"level/c.gen", ""}, {"sub/keep.rs", ""}},
       {"sub", "sub/sub"},
       "",
       {}},
  };
  return all;
}
// clang-format on

TEST(IgnoreDirTest, TreesAsGitListsThem) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.what);
    Sandbox sandbox;
    const fs::path tree = sandbox.root() / "tree";
    for (const std::string& repo : scenario.repos) git_init(tree / repo);
    for (const auto& [path, text] : scenario.files) {
      if (path.back() == '/') {
        fs::create_directories(tree / path);
      } else {
        write_file(tree / path, text);
      }
    }
    if (!scenario.gitconfig.empty()) write_file(sandbox.root() / "home" / ".gitconfig", scenario.gitconfig);
    for (const auto& [path, text] : scenario.home) write_file(sandbox.root() / "home" / path, text);

    Warnings warnings;
    IgnoreOptions options;
    options.global_excludes = rscan::tree::load_global_excludes(warnings);
    Names starts = scenario.starts;
    starts.insert(starts.begin(), ".");
    for (const std::string& start : starts) {
      SCOPED_TRACE("from " + start);
      const Names expected = git_files(tree / start);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(engine_files(tree / start, options, warnings), expected);
    }
    EXPECT_TRUE(warnings.items.empty()) << warnings.items.front().path << ": " << warnings.items.front().message;
  }
}

// ---------------------------------------------------------------------------
// What git does not know.

TEST(IgnoreDirTest, DotIgnoreFilesTakePrecedenceAndNeedNoRepository) {
  Sandbox sandbox;
  const fs::path plain = sandbox.root() / "plain";
  write_file(plain / ".ignore", "*.tmp\n");
  write_file(plain / ".gitignore", "*.rs\n");
  write_file(plain / "a.tmp", "");
  write_file(plain / "b.rs", "");
  write_file(plain / "d/.ignore", "!keep.tmp\n");
  write_file(plain / "d/keep.tmp", "");
  write_file(plain / "d/x.tmp", "");
  Warnings warnings;
  // Outside any repository `.gitignore` is not read, `.ignore` is.
  EXPECT_EQ(engine_files(plain, {}, warnings), (Names{".gitignore", ".ignore", "b.rs", "d/.ignore", "d/keep.tmp"}));

  // In a repository, a `.ignore` rule beats a deeper `.gitignore` rule.
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  write_file(repo / ".ignore", "*.log\n");
  write_file(repo / "s/.gitignore", "!*.log\n*.rs\n");
  write_file(repo / "s/a.log", "");
  write_file(repo / "s/b.rs", "");
  write_file(repo / "s/c.md", "");
  EXPECT_EQ(engine_files(repo, {}, warnings), (Names{".ignore", "s/.gitignore", "s/c.md"}));

  IgnoreOptions no_dot;
  no_dot.dot_ignore = false;
  EXPECT_EQ(engine_files(repo, no_dot, warnings), (Names{".ignore", "s/.gitignore", "s/a.log", "s/c.md"}));
  IgnoreOptions nothing;
  nothing.no_ignore = true;
  EXPECT_EQ(engine_files(repo, nothing, warnings), (Names{".ignore", "s/.gitignore", "s/a.log", "s/b.rs", "s/c.md"}));
  EXPECT_TRUE(warnings.items.empty());
}

TEST(IgnoreDirTest, AGitFileStartsARepositoryWhoseExcludeIsNotSought) {
  Sandbox sandbox;
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  write_file(repo / ".gitignore", "*.a\n");
  write_file(repo / "x.a", "");
  // A submodule's or worktree's `.git` file names a directory elsewhere;
  // nothing there is read, but the directory is a repository of its own.
  write_file(repo / "sub" / ".git", "gitdir: " + (sandbox.root() / "elsewhere").string() + "\n");
  write_file(sandbox.root() / "elsewhere" / "info" / "exclude", "*.c\n");
  write_file(repo / "sub" / ".gitignore", "*.b\n");
  write_file(repo / "sub" / "y.a", "");
  write_file(repo / "sub" / "z.b", "");
  write_file(repo / "sub" / "w.c", "");
  Warnings warnings;
  EXPECT_EQ(engine_files(repo, {}, warnings), (Names{".gitignore", "sub/.gitignore", "sub/w.c", "sub/y.a"}));
  EXPECT_EQ(engine_files(repo / "sub", {}, warnings), (Names{".gitignore", "w.c", "y.a"}));
  EXPECT_TRUE(warnings.items.empty());
}

TEST(IgnoreDirTest, FilesThatAreNotRegularAreWarningsNotReads) {
  Sandbox sandbox;
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  const fs::path outside = sandbox.root() / "outside-rules";
  write_file(outside, "*.rs\n");
  write_file(repo / "a.rs", "");
  // A FIFO (an open for reading would wait for a writer), a link out of the
  // tree, a directory, a socket, a file above the size limit.
  ASSERT_EQ(mkfifo((repo / ".gitignore").c_str(), 0600), 0);
  write_file(repo / "l/b.rs", "");
  fs::create_symlink(outside, repo / "l" / ".gitignore");
  fs::create_directories(repo / "d" / ".gitignore");
  write_file(repo / "d/c.rs", "");
  write_file(repo / "s/e.rs", "");
  {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string where = (repo / "s" / ".ignore").string();
    ASSERT_LT(where.size(), sizeof address.sun_path);
    std::copy(where.begin(), where.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(sock);
  }
  write_file(repo / "big/f.rs", "");
  {
    const int fd = open((repo / "big" / ".gitignore").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(rscan::tree::kIgnoreFileLimit) + 1), 0);
    close(fd);
  }
  // info/exclude through a linked `info` directory is not read either.
  fs::remove_all(repo / ".git" / "info");
  fs::create_directories(sandbox.root() / "elsewhere");
  write_file(sandbox.root() / "elsewhere" / "exclude", "*.rs\n");
  fs::create_directory_symlink(sandbox.root() / "elsewhere", repo / ".git" / "info");

  Warnings warnings;
  const Names found = engine_files(repo, {}, warnings);
  EXPECT_EQ(found, (Names{".gitignore", "a.rs", "big/.gitignore", "big/f.rs", "d/c.rs", "l/.gitignore", "l/b.rs",
                          "s/.ignore", "s/e.rs"}));
  // Each names its file relative to the directory it was found in.
  Names said;
  for (const auto& warning : warnings.items) said.push_back(warning.path + ": " + warning.message);
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (Names{".git/info: a symbolic link; not followed", ".gitignore: a symbolic link; not followed",
                         ".gitignore: larger than 16 MiB; skipped", ".gitignore: not a regular file; skipped",
                         ".gitignore: not a regular file; skipped", ".ignore: not a regular file; skipped"}));
}

TEST(IgnoreDirTest, RulesHeldAtOnceStayWithinTheMemoryLimit) {
  Sandbox sandbox;
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  std::string many;
  for (int i = 0; i < 200; ++i) many += "name" + std::to_string(i) + "\n";
  const size_t one = IgnoreFile::parse(many + "*.a\n").memory();
  // Room for two such files at once, not three.
  IgnoreOptions options;
  options.memory_limit = 2 * one + one / 2;
  // s1 ignores *.1, s2 *.2, s1/t would ignore *.2.
  for (const auto& [dir, ext] : {std::pair{"s1", "1"}, {"s2", "2"}, {"s1/t", "2"}}) {
    write_file(repo / dir / ".gitignore", many + "*." + ext + "\n");
    write_file(repo / dir / "x.1", "");
    write_file(repo / dir / "x.2", "");
  }
  write_file(repo / ".gitignore", many + "*.a\n");
  Warnings warnings;
  // s1 and s2 are walked one after the other, each with the top's rules;
  // s1/t would be a third file held at once.
  EXPECT_EQ(engine_files(repo, options, warnings),
            (Names{".gitignore", "s1/.gitignore", "s1/t/.gitignore", "s1/t/x.2", "s1/x.2", "s2/.gitignore", "s2/x.1"}));
  ASSERT_EQ(warnings.items.size(), 1u);
  EXPECT_EQ(warnings.items[0].path, ".gitignore");
  EXPECT_EQ(warnings.items[0].message, "its rules would take more memory than a search may use; skipped");
  // Released rules are given back: the same search again warns the same once.
  warnings.items.clear();
  engine_files(repo, options, warnings);
  EXPECT_EQ(warnings.items.size(), 1u);

  // A file of a million one-letter lines is compiled no further than the
  // limit allows.
  std::string huge;
  for (int i = 0; i < 1000000; ++i) huge += "a\n";
  bool complete = true;
  const IgnoreFile cut = IgnoreFile::parse(huge, size_t{1} << 20, complete);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(cut.empty());
  const IgnoreFile whole = IgnoreFile::parse("a\nb\n", size_t{1} << 20, complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(whole.match("b", false), ignore);
}

TEST(IgnoreDirTest, ChainsAsDeepAsAHostileTreeNeitherOverflowNorSlowDown) {
  Sandbox sandbox;
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  write_file(repo / ".gitignore", "/a/a/x\na/**/z\n");
  const int fd = open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int empty = open((sandbox.root() / "home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  Warnings warnings;
  auto rules = IgnoreDir::start(fd, {}, warnings);
  // The same empty directory stands for each level: only the names matter.
  auto level = rules;
  for (int depth = 1; depth <= 100000; ++depth) {
    level = level->child(empty, "a", warnings);
    if (depth == 2) {
      EXPECT_EQ(level->decide("x", false), ignore);
    } else if (depth == 3) {
      EXPECT_EQ(level->decide("x", false), none);
    }
  }
  EXPECT_EQ(level->decide("z", false), ignore);
  EXPECT_EQ(level->decide("y", false), none);
  rules.reset();
  level.reset();
  close(empty);
  close(fd);
}

TEST(IgnoreDirTest, ThreadsShareOneChain) {
  Sandbox sandbox;
  const fs::path repo = sandbox.root() / "repo";
  git_init(repo);
  // Patterns of every kind, those with a '/' built into each thread's own
  // buffer.
  write_file(repo / ".gitignore", "*.o\n/top/*.rs\ntop/**/deep\n[ab]?.x\n!keep.o\nsub/**\n");
  write_file(repo / "top" / ".ignore", "*.tmp\n");
  const int fd = open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int top = open((repo / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  Warnings warnings;
  const auto root = IgnoreDir::start(fd, {}, warnings);
  const auto dir = root->child(top, "top", warnings)->child(top, "a", warnings)->child(top, "b", warnings);
  close(top);
  close(fd);
  const std::vector<std::pair<std::string, bool>> entries = {{"x.o", false},  {"keep.o", false}, {"deep", true},
                                                             {"ab.x", false}, {"c.rs", false},   {"t.tmp", false},
                                                             {"sub", true},   {"plain", false}};
  std::vector<IgnoreMatch> expected;
  for (const auto& [name, is_dir] : entries) expected.push_back(dir->decide(name, is_dir));
  EXPECT_EQ(expected, (std::vector<IgnoreMatch>{ignore, keep, ignore, ignore, none, ignore, none, none}));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        for (size_t i = 0; i < entries.size(); ++i) {
          if (dir->decide(entries[i].first, entries[i].second) != expected[i]) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// The user's git configuration.

struct ConfigRow {
  std::string text;
  // core.excludesFile as git reads it, or "(none)", or "(error)".
  std::string expected;
};

const ConfigRow kConfigRows[] = {
    {"[core]\n\texcludesFile = /x/y\n", "/x/y"},
    {"[core]\nexcludesfile=/a\n[core]\nEXCLUDESFILE = /b\n", "/b"},
    {"[Core]\n  ExcludesFile = \"/with space/f\"  # a comment\n", "/with space/f"},
    {"[core] excludesFile = /same/line\n", "/same/line"},
    {"; comment\n# comment\n[core]\n\texcludesFile = /a ; trailing\n", "/a"},
    {"[core]\n\texcludesFile = /a\\\n/b\n", "/a/b"},
    {"[core]\n\texcludesFile = \"/q\\\"uote\\\\d\"\n", "/q\"uote\\d"},
    {"[core]\n\texcludesFile = /in  the   middle  \n", "/in  the   middle"},
    {"[core]\r\n\texcludesFile = /crlf\r\n", "/crlf"},
    {"\xEF\xBB\xBF[core]\n\texcludesFile = /bom\n", "/bom"},
    {"[core \"sub\"]\n\texcludesFile = /not-core\n", "(none)"},
    {"[core.sub]\n\texcludesFile = /not-core\n", "(none)"},
    {"[other]\n\texcludesFile = /not-core\n[core]\n\tbare = false\n", "(none)"},
    {"[section \"sub \\\"q\\\" \"]\n\tk = v\n[core]\n\texcludesFile = /after-sub\n", "/after-sub"},
    {"[core]\n\texcludesFile = \"/unclosed\n", "(error)"},
    {"[core]\n\texcludesFile = /bad\\q\n", "(error)"},
    {"[core\n\texcludesFile = /x\n", "(error)"},
    {"excludesFile = /no-section\n", "(none)"},
    {"[core]\n\t9key = x\n", "(error)"},
};

TEST(GitConfigTest, ReadsCoreExcludesFileAsGitDoes) {
  Sandbox sandbox;
  for (size_t i = 0; i < std::size(kConfigRows); ++i) {
    const ConfigRow& row = kConfigRows[i];
    SCOPED_TRACE("config row " + std::to_string(i) + ": " + row.text);
    std::string value = "(none)";
    std::string error;
    const bool ok = rscan::tree::parse_git_config(
        row.text,
        [&](const rscan::tree::GitConfigEntry& e) {
          if (e.section == "core" && e.subsection.empty() && e.key == "excludesfile") value = std::string(e.value);
        },
        &error);
    EXPECT_EQ(ok ? value : "(error)", row.expected) << error;

    const fs::path file = sandbox.root() / ("config" + std::to_string(i));
    write_file(file, row.text);
    const Outcome git = run(sandbox.root(), {"git", "config", "--file", file.string(), "--get", "core.excludesFile"});
    const std::string by_git = git.status == 0   ? git.out.substr(0, git.out.size() - 1)
                               : git.status == 1 ? "(none)"
                                                 : "(error)";
    EXPECT_EQ(by_git, row.expected);
  }
}

TEST(GitConfigTest, FindsTheUsersExcludesAndNothingElse) {
  Sandbox sandbox;
  const fs::path home = sandbox.root() / "home";
  auto find = [](Warnings& warnings) { return rscan::tree::find_global_excludes_path(warnings); };
  Warnings warnings;
  // Nothing set: the XDG default.
  EXPECT_EQ(find(warnings), (home / "xdg" / "git" / "ignore").string());
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(find(warnings), (home / ".config" / "git" / "ignore").string());
  setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
  // ~/.gitconfig over the XDG config; `~` expanded.
  write_file(home / "xdg" / "git" / "config", "[core]\n\texcludesFile = /from-xdg\n");
  EXPECT_EQ(find(warnings), "/from-xdg");
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = ~/from-home\n");
  EXPECT_EQ(find(warnings), (home / "from-home").string());
  // An included file, relative to the one that includes it.
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = /before\n[include]\n\tpath = more/inc\n");
  write_file(home / "more" / "inc", "[core]\n\texcludesFile = /included\n");
  EXPECT_EQ(find(warnings), "/included");
  // An include that includes itself stops at git's depth.
  write_file(home / "more" / "inc", "[include]\n\tpath = inc\n");
  EXPECT_EQ(find(warnings), "/before");
  ASSERT_FALSE(warnings.items.empty());
  EXPECT_EQ(warnings.items.back().message, "included too deeply; not read");
  warnings.items.clear();
  // GIT_CONFIG_GLOBAL replaces both files; /dev/null means none.
  write_file(home / "g", "[core]\n\texcludesFile = /from-global-env\n");
  setenv("GIT_CONFIG_GLOBAL", (home / "g").c_str(), 1);
  EXPECT_EQ(find(warnings), "/from-global-env");
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  EXPECT_EQ(find(warnings), (home / "xdg" / "git" / "ignore").string());
  unsetenv("GIT_CONFIG_GLOBAL");
  EXPECT_TRUE(warnings.items.empty());
  // A relative path, a broken file: warnings, no excludes.
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = relative/path\n");
  EXPECT_EQ(find(warnings), "");
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = \"/x\n");
  write_file(home / "xdg" / "git" / "config", "");
  EXPECT_EQ(find(warnings), (home / "xdg" / "git" / "ignore").string());
  EXPECT_EQ(warnings.items.size(), 2u);
  // A FIFO as the user's excludes file: a warning, no wait for a writer; a
  // link is followed (dotfile managers make them).
  warnings.items.clear();
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = ~/fifo\n");
  ASSERT_EQ(mkfifo((home / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(rscan::tree::load_global_excludes(warnings), nullptr);
  ASSERT_EQ(warnings.items.size(), 1u);
  EXPECT_EQ(warnings.items[0].message, "not a regular file; skipped");
  write_file(home / "real-excludes", "*.o\n");
  fs::create_symlink(home / "real-excludes", home / "linked");
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = ~/linked\n");
  const auto excludes = rscan::tree::load_global_excludes(warnings);
  ASSERT_NE(excludes, nullptr);
  EXPECT_EQ(excludes->match("x.o", false), ignore);
}

// ---------------------------------------------------------------------------
// The -g globs.

TEST(GlobSetTest, PositiveGlobsSelectFilesAndNegativeOnesExclude) {
  GlobSet globs;
  EXPECT_TRUE(globs.empty());
  EXPECT_EQ(globs.match("a.rs", false), none);
  ASSERT_TRUE(globs.add("*.rs"));
  ASSERT_TRUE(globs.add("!gen/**"));
  ASSERT_TRUE(globs.add("gen/keep.rs"));
  struct Case {
    std::string path;
    bool is_dir;
    IgnoreMatch expected;
  };
  const Case cases[] = {
      {"a.rs", false, keep},       {"src/b.rs", false, keep},    {"README.md", false, ignore}, {"src", true, none},
      {"gen/x.rs", false, ignore}, {"gen/keep.rs", false, keep}, {"gen/sub", true, ignore},    {"gen", true, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spell(globs.match(c.path, c.is_dir)), std::string(spell(c.expected))) << c.path;
  }

  // Only negative globs: what they do not match is left to other rules.
  GlobSet only_not;
  ASSERT_TRUE(only_not.add("!target/"));
  EXPECT_EQ(only_not.match("target", true), ignore);
  EXPECT_EQ(only_not.match("x.rs", false), none);
  // A glob's '#' is no comment; a glob that could never match is refused.
  GlobSet odd;
  EXPECT_TRUE(odd.add("#x"));
  EXPECT_EQ(odd.match("#x", false), keep);
  std::string error;
  for (const char* bad : {"", "!", "[ab", "[[:nope:]]", "x\\", "/"}) {
    EXPECT_FALSE(odd.add(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    error.clear();
  }
}

}  // namespace
