// rscan-tree's symbol formats at the process boundary: the tags file
// (sorted, its header lines, found by readtags and vim), the grep lines, the
// --symbols JSON records against the filter's definitions, and errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + 1) {
    parts.push_back(line.substr(start, at - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

bool have(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// A copy of tests/symbols in a directory of its own, where the commands run.
class TreeSymbols : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tree = std::getenv("RSCAN_TREE_BINARY");
    ASSERT_NE(tree, nullptr) << "RSCAN_TREE_BINARY is not set";
    tree_ = tree;
    dir_ = fs::temp_directory_path() / ("rscan-tree-symbols-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy(fs::path(RSCAN_SOURCE_DIR) / "tests" / "symbols" / "src", dir_ / "src", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::string& command) const {
    const std::string line = "cd " + quoted(dir_) + " && " + command + " < /dev/null > " + quoted(dir_ / ".out") +
                             " 2> " + quoted(dir_ / ".err");
    const int status = std::system(line.c_str());
    Outcome o;
    o.out = read_file(dir_ / ".out");
    o.err = read_file(dir_ / ".err");
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
  }
  std::string tree() const { return quoted(tree_); }

  std::string tree_;
  fs::path dir_;
};

TEST_F(TreeSymbols, TagsFileIsSortedAfterItsHeaderLines) {
  const Outcome o = run(tree() + " --format tags -o tags src");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  const std::vector<std::string> lines = split_lines(read_file(dir_ / "tags"));
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(lines[0], "!_TAG_FILE_FORMAT\t2\t/extended format; --format=1 will not append ;\" to lines/");
  EXPECT_EQ(lines[1], "!_TAG_FILE_SORTED\t1\t/0=unsorted, 1=sorted, 2=foldcase/");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "!_TAG_OUTPUT_EXCMD\tnumber\t/number, pattern, mixed, or combineV2/"),
            lines.end());
  // The whole file in byte order, header lines first.
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  size_t tags = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("!_")) continue;
    ++tags;
    const std::vector<std::string> f = split(line, '\t');
    ASSERT_GE(f.size(), 5u) << line;
    // NAME FILE LINE;" KIND line:LINE [scope]
    EXPECT_EQ(f[2].substr(f[2].size() - 2), ";\"") << line;
    EXPECT_EQ(f[3].size(), 1u) << line;
    EXPECT_EQ("line:" + f[2].substr(0, f[2].size() - 2), f[4]) << line;
  }
  EXPECT_EQ(tags, 39u);
  // Samples of each shape of line.
  const std::string text = read_file(dir_ / "tags");
  for (const char* want : {"\nCounts\tsrc/lib.rs\t20;\"\ts\tline:20\n", "\nCounts\tsrc/lib.rs\t25;\"\tc\tline:25\n",
                           "\nfmt\tsrc/lib.rs\t29;\"\tP\tline:29\timplementation:Counts\n",
                           "\nwidth\tsrc/lib.rs\t44;\"\tm\tline:44\tenumerator:Shape::Box\n",
                           "\nhelper\tsrc/lib.rs\t65;\"\tf\tline:65\tfunction:run\n",
                           "\nopens\tsrc/net/mod.rs\t16;\"\tf\tline:16\tmodule:tests\n",
                           "\nheap\t", "\nLIMIT\tsrc/lib.rs\t10;\"\tC\tline:10\n",
                           "\nerrno\tsrc/lib.rs\t61;\"\tv\tline:61\n"}) {
    if (std::string(want) == "\nheap\t") {
      // The alias of an extern crate is no tag: the crate's name is.
      EXPECT_EQ(text.find(want), std::string::npos);
      EXPECT_NE(text.find("\nalloc\tsrc/lib.rs\t5;\"\tx\tline:5\n"), std::string::npos);
      continue;
    }
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
}

// Where readtags and vim land for a sample of names.
struct Jump {
  const char* name;
  const char* file;
  int line;
};
const Jump kJumps[] = {
    {"LIMIT", "src/lib.rs", 10}, {"Word", "src/lib.rs", 14},   {"area", "src/lib.rs", 50},
    {"square", "src/lib.rs", 53}, {"open", "src/net/mod.rs", 7}, {"renamed_helper", "src/other_name.rs", 1},
};

TEST_F(TreeSymbols, ReadtagsFindsEachSymbol) {
  if (!have("readtags")) GTEST_SKIP() << "readtags is not installed (universal-ctags)";
  ASSERT_EQ(run(tree() + " --format tags -o tags src").status, 0);
  for (const Jump& j : kJumps) {
    const Outcome o = run("readtags -t tags " + std::string(j.name));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::string(j.name) + "\t" + j.file + "\t" + std::to_string(j.line) + "\n") << j.name;
  }
}

TEST_F(TreeSymbols, VimJumpsToEachSymbol) {
  std::string vim;
  for (const char* candidate : {"vim", "vim.tiny", "vi"}) {
    if (have(candidate)) {
      vim = candidate;
      break;
    }
  }
  if (vim.empty()) GTEST_SKIP() << "no vim";
  ASSERT_EQ(run(tree() + " --format tags -o tags src").status, 0);
  for (const Jump& j : kJumps) {
    fs::remove(dir_ / "where");
    const Outcome o = run(vim + " -es -N -u NONE -i NONE -t " + j.name +
                          " -c 'call writefile([expand(\"%\") . \":\" . line(\".\")], \"where\")' -c 'qa!'");
    EXPECT_EQ(read_file(dir_ / "where"), std::string(j.file) + ":" + std::to_string(j.line) + "\n")
        << j.name << " " << o.err;
  }
}

TEST_F(TreeSymbols, GrepLinesPointAtTheirNames) {
  const Outcome o = run(tree() + " --format grep --imports --paths --symbols src");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = split_lines(o.out);
  std::map<std::string, std::vector<std::string>> sources;
  size_t imports = 0;
  size_t paths = 0;
  for (const std::string& line : lines) {
    // FILE:LINE:COLUMN:KIND NAME...
    const std::vector<std::string> f = split(line, ':');
    ASSERT_GE(f.size(), 4u) << line;
    const std::string what = line.substr(f[0].size() + f[1].size() + f[2].size() + 3);
    const std::vector<std::string> words = split(what, ' ');
    ASSERT_GE(words.size(), 2u) << line;
    if (!sources.count(f[0])) sources[f[0]] = split_lines(read_file(dir_ / f[0]));
    const std::string& text = sources[f[0]].at(std::stoul(f[1]) - 1);
    const size_t column = std::stoul(f[2]);
    std::string name = words[0] == "pub" ? words[2] : words[1];
    imports += words[0] == "import" || words[0] == "pub";
    paths += words[0] == "path";
    if (words[0] == "path") name = name.substr(0, name.find("::"));
    // A glob's `*`; the implied `Self` of a receiver, at its `self`; the
    // `doc` of a doc comment.
    if (name == "*" || name == "Self" || name == "doc") continue;
    EXPECT_EQ(text.substr(column - 1, name.size()), name) << line;
  }
  EXPECT_EQ(imports, 3u);
  EXPECT_GT(paths, 30u);
  for (const char* want : {"src/lib.rs:8:21:pub import Socket crate::net::Socket",
                           "src/net/mod.rs:13:16:import Socket super::Socket", "src/lib.rs:43:10:path u32"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  }
  // Paths alone: `grep 'fmt::'` answers where fmt is used, with columns.
  const Outcome only = run(tree() + " --vimgrep --paths src/lib.rs");
  EXPECT_NE(only.out.find("src/lib.rs:29:27:path fmt::Formatter\n"), std::string::npos) << only.out;
  EXPECT_EQ(only.out.find(":struct "), std::string::npos);
}

TEST_F(TreeSymbols, JsonRecordsAgreeWithTheFilter) {
  const Outcome symbols = run(tree() + " --symbols --definitions --imports src");
  const Outcome lists = run(tree() + " --definitions --imports src");
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  const std::vector<std::string> a = split_lines(symbols.out);
  const std::vector<std::string> b = split_lines(lists.out);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const Json s = Json::parse(a[i]);
    const Json l = Json::parse(b[i]);
    EXPECT_EQ(s["file"], l["file"]);
    EXPECT_EQ(s["definitions"], l["definitions"]);
    ASSERT_EQ(s["imports"].size(), l["imports"].size());
    for (size_t k = 0; k < s["imports"].size(); ++k) {
      EXPECT_EQ(s["imports"][k]["local"], l["imports"][k][0]);
      EXPECT_EQ(s["imports"][k]["path"], l["imports"][k][1]);
    }
    for (const Json& y : s["symbols"]) {
      for (const char* key : {"kind", "name", "line", "column", "item_line", "end_line", "scope", "parent"}) {
        EXPECT_TRUE(y.contains(key)) << key << " in " << y.dump();
      }
      if (!y["parent"].is_null()) {
        EXPECT_LT(y["parent"].get<size_t>(), s["symbols"].size());
      }
    }
  }
  const Json lib = Json::parse(a[0]);
  const Json& impl = lib["symbols"][12];
  EXPECT_EQ(impl["kind"], "impl");
  EXPECT_EQ(impl["detail"], "Counts<T>");
  EXPECT_EQ(impl["trait"], "fmt::Display");
  EXPECT_EQ(lib["symbols"][13]["scope"], "impl fmt::Display for Counts<T>");
  EXPECT_EQ(lib["symbols"][1]["detail"], "other_name.rs");
  EXPECT_EQ(lib["symbols"][1]["out_of_line"], true);
}

TEST_F(TreeSymbols, LargeTagsFilesAreSortedOnAnyNumberOfThreads) {
  // Enough tag lines (about 3 MB) for the sort to share them out among
  // threads; names of every first letter, in files of every order.
  for (int f = 0; f < 60; ++f) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      const char first = static_cast<char>("aZm_qB"[(f + i) % 6]);
      text += "pub fn " + std::string(1, first) + "name_" + std::to_string((i * 7919 + f) % 1000) + "_x() {}\n";
    }
    write_file(dir_ / "big" / ("file_" + std::to_string(59 - f) + ".rs"), text);
  }
  const Outcome one = run(tree() + " -j1 --format tags big");
  const Outcome four = run(tree() + " -j4 --format tags big");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, four.out);
  const std::vector<std::string> lines = split_lines(four.out);
  EXPECT_GT(lines.size(), 60000u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
}

TEST_F(TreeSymbols, LinesOfFilesScannedLastMergeIntoTheSortedLines) {
  // One large file near the end of the walk keeps a thread scanning while
  // the others run out of files and sort the lines made so far: the large
  // file's lines, sorted later, share their names with those sorted before
  // (of files both before and after it by name), so that each falls among
  // them, by its file, at every place.
  const int names = 3000;
  for (const char* part : {"a", "z"}) {
    for (int f = 0; f < 150; ++f) {
      std::string text;
      for (int i = 0; i < 20; ++i) text += "fn n_" + std::to_string((f * 37 + i * 151) % names) + "() {}\n";
      write_file(dir_ / "late" / part / ("f" + std::to_string(f) + ".rs"), text);
    }
  }
  std::string big = "pub enum Big {\n";
  for (int v = 0; v < 40000; ++v) big += "    n_" + std::to_string((v * 7919) % names) + "_" + std::to_string(v / names) + ",\n";
  big += "}\n";
  for (int i = 0; i < names; ++i) big += "fn n_" + std::to_string(i) + "() {}\n";
  write_file(dir_ / "late" / "m.rs", big);
  const Outcome one = run(tree() + " -j1 --format tags -o one.tags late");
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string tags = read_file(dir_ / "one.tags");
  const std::vector<std::string> lines = split_lines(tags);
  ASSERT_GT(lines.size(), 49000u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  for (const std::string& command : {"(" + tree() + " -j4 --format tags -o four.tags late && cat four.tags)",
                                     "(" + tree() + " -j8 --format tags late | cat)", tree() + " -j3 --format tags late"}) {
    for (int round = 0; round < 3; ++round) {
      const Outcome o = run(command);
      EXPECT_EQ(o.status, 0) << command << "\n" << o.err;
      EXPECT_TRUE(o.out == tags) << command;
    }
  }
}

TEST_F(TreeSymbols, AnInterruptedTagsRunWritesTheTagsOfWhatWasScanned) {
  // Stopped while it scans (and the threads that run out of files sort), a
  // tags run writes a sorted tags file of whole lines, each a line of the
  // full file, and ends by the signal (or, done before it came, as usual).
  for (int f = 0; f < 2000; ++f) {
    std::string text;
    for (int i = 0; i < 150; ++i) text += "fn g" + std::to_string((f * 13 + i * 977) % 5000) + "() {}\n";
    write_file(dir_ / "many" / ("d" + std::to_string(f % 30)) / ("f" + std::to_string(f) + ".rs"), text);
  }
  ASSERT_EQ(run(tree() + " -j1 --format tags -o full.tags many").status, 0);
  const std::vector<std::string> full = split_lines(read_file(dir_ / "full.tags"));
  for (const char* command : {" -j4 --format tags -o part.tags many", " -j3 --format tags many > part.tags"}) {
    const std::string line = "cd " + quoted(dir_) + " && { " + tree() + command +
                             " 2> err & pid=$!; sleep 0.01; kill -TERM $pid; wait $pid; echo $? > status; }";
    ASSERT_EQ(std::system(line.c_str()), 0);
    const std::string text = read_file(dir_ / "part.tags");
    EXPECT_TRUE(text.empty() || text.ends_with("\n")) << command;
    const std::vector<std::string> lines = split_lines(text);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << command;
    EXPECT_TRUE(std::includes(full.begin(), full.end(), lines.begin(), lines.end())) << command;
    const std::string code = read_file(dir_ / "status");
    EXPECT_TRUE(code == "143\n" || code == "0\n") << command << ": " << code;
  }
}

TEST_F(TreeSymbols, OneFileOfManyLongTagLines) {
  // One file's tag lines (about 4.6 MB, of long names) outgrow the room made
  // for them and move while they are made; their names share their first
  // two bytes, so that one group of the sort holds more lines than a write
  // buffer. Beside it, small files on other threads.
  std::string text = "pub struct Wide {\n";
  const size_t fields = 30000;
  for (size_t i = 0; i < fields; ++i) {
    std::string name = "fa" + std::to_string((i * 7919) % fields);
    name.resize(120, 'x');
    text += "    pub " + name + ": u8,\n";
  }
  text += "}\n";
  write_file(dir_ / "wide" / "wide.rs", text);
  for (int f = 0; f < 20; ++f) {
    write_file(dir_ / "wide" / ("s" + std::to_string(f) + ".rs"), "fn fa_" + std::to_string(f) + "() {}\nfn g() {}\n");
  }
  const Outcome one = run(tree() + " -j1 --format tags -o one.tags wide");
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string tags = read_file(dir_ / "one.tags");
  for (const std::string& command : {"(" + tree() + " -j4 --format tags -o four.tags wide && cat four.tags)",
                                     "(" + tree() + " -j3 --format tags wide | cat)", tree() + " --format tags wide"}) {
    const Outcome o = run(command);
    EXPECT_EQ(o.status, 0) << command << "\n" << o.err;
    EXPECT_TRUE(o.out == tags) << command;
  }
  const std::vector<std::string> lines = split_lines(tags);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  size_t wide_fields = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> parts = split(line, '\t');
    if (parts.size() == 6 && parts[1] == "wide/wide.rs" && parts[3] == "m" && parts[5] == "struct:Wide") ++wide_fields;
  }
  EXPECT_EQ(wide_fields, fields);
  EXPECT_GT(tags.size(), size_t{4} << 20);
}

TEST_F(TreeSymbols, TagsFileIsTheSameWhereverItIsWritten) {
  // A regular file is written by several threads at once, each line at its
  // place; a pipe, or a file opened to append, in order. Whatever the
  // output already holds stays before the tags, and what follows comes
  // after them.
  for (int f = 0; f < 30; ++f) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text += "pub fn " + std::string(1, static_cast<char>("aZm_qB"[(f + i) % 6])) + "n_" + std::to_string(i) +
              "() {}\n";
    }
    write_file(dir_ / "big" / ("f" + std::to_string(f) + ".rs"), text);
  }
  const Outcome reference = run(tree() + " -j4 --format tags -o tags big");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string tags = read_file(dir_ / "tags");
  ASSERT_GT(split_lines(tags).size(), 15000u);
  struct Case {
    std::string command;
    std::string before;
    std::string after;
  };
  const std::string t = tree() + " -j4 --format tags big";
  const Case cases[] = {
      {t, "", ""},
      {"(" + t + " | cat)", "", ""},
      {"(echo first; " + t + "; echo last)", "first\n", "last\n"},
      {"echo first > appended && " + t + " >> appended && echo last >> appended && cat appended", "first\n",
       "last\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.command);
    EXPECT_EQ(o.status, 0) << c.command << "\n" << o.err;
    EXPECT_TRUE(o.out == c.before + tags + c.after) << c.command;
  }
}

TEST_F(TreeSymbols, TagsOfLikeNamesAndFilesSortInByteOrder) {
  // Names that agree in their first 16 bytes or more, names that begin
  // others, names of 15 and 16 bytes, a raw identifier, a name twice in one
  // file (lines 9 and 10, which sort as text: "10" before "9"), in files
  // whose names begin others' or hold a byte below the tab; enough other
  // files for the sort to share the lines out among threads.
  std::string names;
  for (const char* name : {"shared_prefix_of_sixteen_a", "shared_prefix_of_sixteen", "shared_prefix_of_sixteeo",
                           "fifteen_bytes_x", "sixteen_bytes_xy", "ab", "ab_c", "abc", "r#abc", "x"}) {
    names += "pub fn " + std::string(name) + "() {}\n";
  }
  names += "\nstruct S;\nimpl S {\n    fn x() {}\n}\n";
  const std::vector<std::string> files = {"b.rs", "b.rs.rs", std::string("b\x01.rs"), "B.rs", "a/b.rs", "a-b.rs",
                                          "a.rs", "a/b/c.rs"};
  for (const std::string& file : files) write_file(dir_ / "like" / file, names);
  for (int f = 0; f < 40; ++f) {
    std::string text;
    for (int i = 0; i < 150; ++i) {
      text += "fn " + std::string(1, static_cast<char>('a' + (f + i) % 26)) + "_" + std::to_string(i) + "() {}\n";
    }
    write_file(dir_ / "like" / "more" / ("m" + std::to_string(f) + ".rs"), text);
  }
  const Outcome one = run(tree() + " -j1 --format tags like");
  const Outcome four = run(tree() + " -j4 --format tags like");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, four.out);
  const std::vector<std::string> lines = split_lines(four.out);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  // Every tag is there once: 13 a file (struct S, its impl and its x among
  // them), and the other files' functions.
  std::map<std::string, size_t> per_name;
  for (const std::string& line : lines) {
    if (line.starts_with("!_TAG_")) continue;
    ++per_name[line.substr(0, line.find('\t'))];
  }
  EXPECT_EQ(per_name["shared_prefix_of_sixteen_a"], files.size());
  EXPECT_EQ(per_name["shared_prefix_of_sixteeo"], files.size());
  EXPECT_EQ(per_name["sixteen_bytes_xy"], files.size());
  EXPECT_EQ(per_name["abc"], 2 * files.size());
  EXPECT_EQ(per_name["x"], 2 * files.size());
  size_t total = 0;
  for (const auto& [name, count] : per_name) total += count;
  EXPECT_EQ(total, 13 * files.size() + 40 * 150);
}

TEST_F(TreeSymbols, FilesThatAreNotRust) {
  write_file(dir_ / "src" / "bad.rs", "fn f( {\n");
  // In a tags file the error goes to standard error, not among the tags.
  Outcome o = run(tree() + " --format tags -o tags src");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("rscan-tree: src/bad.rs: parsing the source: line 1, column"), std::string::npos) << o.err;
  EXPECT_EQ(read_file(dir_ / "tags").find("bad.rs"), std::string::npos);
  // In grep lines it is a line at the error's place.
  o = run(tree() + " --format grep src/bad.rs");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.starts_with("src/bad.rs:1:7:error parsing the source: line 1, column 7")) << o.out;
  // With --symbols, an error record has the lists' kind, line and column,
  // in JSON and in text lines alike, whether the parser or the UTF-8 check
  // refused the file.
  write_file(dir_ / "src" / "latin1.rs", "fn f() {}\n// caf\xe9\n");
  struct Case {
    std::string args;
    std::string json;
    std::string line;
  };
  const Case cases[] = {
      {"src/bad.rs",
       R"({"file":"src/bad.rs","error":"parsing the source: line 1, column 7: unclosed delimiter `{`",)"
       R"("kind":"not_rust","line":1,"column":7})",
       "src/bad.rs:1:7:error parsing the source: line 1, column 7: unclosed delimiter `{`"},
      {"src/latin1.rs",
       R"({"file":"src/latin1.rs","error":"reading the file: not UTF-8 at line 2, column 7",)"
       R"("kind":"not_utf8","line":2,"column":7})",
       "src/latin1.rs:2:7:error reading the file: not UTF-8 at line 2, column 7"},
  };
  for (const Case& c : cases) {
    o = run(tree() + " --symbols " + c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.json + "\n");
    for (const char* text : {" --format text", " --format text --with-filename", " --format grep"}) {
      o = run(tree() + " --symbols" + text + " " + c.args);
      EXPECT_EQ(o.status, 1) << text;
      EXPECT_EQ(o.out, c.line + "\n") << text;
    }
  }
  o = run(tree() + " --format ctags src");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("(json, text, tags or grep)"), std::string::npos) << o.err;
}

}  // namespace
