// The ignore engine's cost per directory entry: a tree (by default Debian's
// crate sources, /usr/share/cargo/registry) is walked once as if it lay in a
// git repository whose top holds a typical Rust project's .gitignore (and
// whatever .gitignore and .ignore files the tree holds itself); then every
// entry is decided again, ROUNDS times, and the time per decision printed.
// Then the same with a .gitignore of about 120 lines.
//
//   build-dev/bench/tree_ignore_bench [TREE] [ROUNDS]
//
// For instruction counts (steadier than time on a loaded machine):
//   valgrind --tool=callgrind build-dev/bench/tree_ignore_bench TREE 1
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tree/ignore.h"

namespace {

using rscan::tree::IgnoreDir;
using rscan::tree::IgnoreMatch;

// A project's .gitignore as they are found: build output, editors' files,
// anchored paths, a `**` form, a negation.
const char kRules[] =
    "/target\n"
    "**/*.rs.bk\n"
    "Cargo.lock\n"
    "*.pdb\n"
    "# editors\n"
    ".idea/\n"
    ".vscode/\n"
    "*.swp\n"
    "*~\n"
    ".DS_Store\n"
    "/docs/build/\n"
    "benches/**/out\n"
    "*.[oa]\n"
    "!keep.a\n"
    "perf.data*\n"
    "/tmp\n";

// A large one, as a project and a global excludes file gathered from
// editors', systems' and languages' templates make it.
const char kLargeRules[] =
    "*.swp\n*.swo\n*~\n.DS_Store\nThumbs.db\nehthumbs.db\nDesktop.ini\n$RECYCLE.BIN/\n*.lnk\n.idea/\n*.iml\n"
    ".vscode/*\n!.vscode/settings.json\n*.code-workspace\n.history/\n*.sublime-workspace\n*.sublime-project\n"
    ".project\n.classpath\n.settings/\n*.tmp\n*.bak\n*.log\n*.pyc\n__pycache__/\n*.so\n*.dylib\n*.dll\n*.exe\n"
    "*.o\n*.obj\n*.a\n*.lib\nnode_modules/\nnpm-debug.log*\nyarn-error.log\n.env\n.env.local\ncoverage/\n"
    "*.profraw\n*.profdata\nflamegraph.svg\nperf.data*\n.cargo-ok\n.directory\n.Trash-*\n.nfs*\n*.orig\n*.rej\n"
    "tags\nTAGS\ncscope.*\nGPATH\nGRTAGS\nGTAGS\n.ccls-cache/\ncompile_commands.json\n.cache/\n/build/\n/dist/\n"
    "/out/\n*.rs.bk\nCargo.lock\n/target/\n**/target/\n*.pdb\n*.dSYM/\n*.stackdump\n[._]*.s[a-v][a-z]\n"
    "[._]*.sw[a-p]\nSession.vim\nSessionx.vim\n.netrwhist\n*.elc\nauto-save-list\n.\\#*\n\\#*\\#\n*.kate-swp\n"
    ".fuse_hidden*\n*.gcda\n*.gcno\n*.gcov\nvgcore.*\ncallgrind.out.*\n*.sqlite\n*.db\n*.zip\n*.tar.gz\n*.tgz\n"
    "docs/_build/\nsite/\n.mypy_cache/\n.pytest_cache/\n.tox/\n*.egg-info/\n.venv/\nvenv/\n*.class\n*.jar\n"
    "benches/**/out\n!keep.a\n/tmp\n";

struct Entry {
  const IgnoreDir* dir;
  std::string name;
  bool is_dir;
};

struct Walk {
  std::vector<std::shared_ptr<const IgnoreDir>> dirs;
  std::vector<Entry> entries;
  size_t ignored = 0;
  rscan::tree::Warnings warnings;

  void visit(int fd, const std::shared_ptr<const IgnoreDir>& rules) {
    dirs.push_back(rules);
    DIR* dir = fdopendir(dup(fd));
    if (dir == nullptr) return;
    // The copy shares the offset of a descriptor read before.
    rewinddir(dir);
    std::vector<std::pair<std::string, bool>> found;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      found.emplace_back(name, e->d_type == DT_DIR);
    }
    closedir(dir);
    for (const auto& [name, is_dir] : found) {
      entries.push_back({rules.get(), name, is_dir});
      if (rules->decide(name, is_dir) == IgnoreMatch::ignore) {
        ++ignored;
        continue;
      }
      if (!is_dir) continue;
      const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      visit(child, rules->child(child, name, warnings));
      close(child);
    }
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tree = argc > 1 ? argv[1] : "/usr/share/cargo/registry";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;

  // The repository's top: a directory with `.git` and the rules above.
  char top[] = "/tmp/rscan-ignore-bench-XXXXXX";
  if (mkdtemp(top) == nullptr) return 1;
  const std::string top_path = top;
  mkdir((top_path + "/.git").c_str(), 0700);
  const int tree_fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tree_fd < 0) {
    std::fprintf(stderr, "cannot open %s\n", tree.c_str());
    return 1;
  }
  for (const char* text : {kRules, kLargeRules}) {
    std::ofstream(top_path + "/.gitignore") << text;
    const int top_fd = open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top_fd < 0) return 1;
    int lines = 0;
    for (const char* c = text; *c != '\0'; ++c) lines += *c == '\n';
    std::printf("a .gitignore of %d lines:\n", lines);

    Walk walk;
    auto start = std::chrono::steady_clock::now();
    auto rules = IgnoreDir::start(top_fd, {}, walk.warnings);
    walk.visit(tree_fd, rules->child(tree_fd, "tree", walk.warnings));
    const double walked = seconds_since(start);

    start = std::chrono::steady_clock::now();
    size_t ignored = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const Entry& e : walk.entries) ignored += e.dir->decide(e.name, e.is_dir) == IgnoreMatch::ignore;
    }
    const double decided = seconds_since(start);
    const double decisions = static_cast<double>(walk.entries.size()) * rounds;
    std::printf("%zu directories, %zu entries, %zu ignored; walk with rules %.3f s\n", walk.dirs.size(),
                walk.entries.size(), walk.ignored, walked);
    std::printf("%d rounds of decisions: %.1f ns per decision (%zu ignored)\n", rounds,
                decisions > 0 ? decided / decisions * 1e9 : 0.0, ignored);
    close(top_fd);
  }

  close(tree_fd);
  unlink((top_path + "/.gitignore").c_str());
  rmdir((top_path + "/.git").c_str());
  rmdir(top);
  return 0;
}
