// Tolerant scans: what each kind of damage leaves out and what it keeps,
// the exact answer for every valid golden file, the limits that stay errors,
// and the contract on token edits of the golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/mutate.h"
#include "golden_files.h"
#include "scan/scan.h"
#include "scan/tolerant.h"
#include "wire/json.h"

namespace {

using rscan::ExcludedRange;
using rscan::Problem;
using rscan::Scan;

std::string lists_of(const Scan& scan) {
  rscan::Reply reply{scan.definitions, scan.import_pairs, scan.paths};
  std::string out;
  rscan::encode_reply(reply, out);
  return out;
}

// One damaged source: the regions it must leave out (first and last line
// of each problem, in order) and the reply the rest must give.
struct DamageCase {
  std::string_view name;
  std::string_view source;
  std::vector<ExcludedRange> regions;
  std::string_view reply;
  std::vector<ExcludedRange> excluded = {};
};

const DamageCase kDamage[] = {
    {"item header",
     "use a::b;\nstruct S { x: }\nfn c() { d(); }\n",
     {{2, 2}},
     R"({"definitions":["c"],"imports":[["b","a::b"]],"paths":[[3,"d"]]})"},
    {"statement in a function body",
     "fn f() {\n    a();\n    let = 5;\n    b();\n}\n",
     {{3, 3}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"a"],[4,"b"]]})"},
    // The statement resumes past the token the error is found at: a `.`
    // dropped before `b` would have made it the next statement.
    {"missing semicolon",
     "fn f() {\n    a()\n    b();\n    c();\n}\n",
     {{2, 3}},
     R"({"definitions":["f"],"imports":[],"paths":[[4,"c"]]})"},
    {"member of an impl block",
     "impl S {\n    fn a() {}\n    fn b() -> {}\n    fn c() {}\n}\n",
     {{3, 3}},
     R"({"definitions":[],"imports":[],"paths":[[1,"S"]]})"},
    {"item of an inline module",
     "mod m {\n    use x::y;\n    const = 1;\n    static Z: u8 = 0;\n}\n",
     {{3, 3}},
     R"({"definitions":["Z"],"imports":[["y","x::y"]],"paths":[[4,"u8"]]})"},
    {"arm of a match",
     "fn f() {\n    match x {\n        A => a(),\n        B => => b(),\n        C => c(),\n    }\n}\n",
     {{4, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"x"],[3,"a"],[5,"c"]]})"},
    {"element of an array",
     "fn f() {\n    let v = [\n        a,\n        b c,\n        d,\n    ];\n}\n",
     {{4, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[[3,"a"],[5,"d"]]})"},
    // Inside a plain call's parentheses nothing is kept: the valid file may
    // have had a macro call there (`g!(...)`), whose body is never walked.
    {"inside a call's parentheses",
     "fn f() {\n    g(\n        a,\n        b c,\n    );\n    h();\n}\n",
     {{2, 5}},
     R"({"definitions":["f"],"imports":[],"paths":[[6,"h"]]})"},
    {"variant of an enum",
     "enum E {\n    A(u8),\n    B(=),\n    C,\n}\n",
     {{3, 3}},
     R"({"definitions":["E"],"imports":[],"paths":[[2,"u8"]]})"},
    // An item on a line the damage shares is left out as an excluded range
    // leaves it out: `S` lies wholly inside the region.
    {"neighbour on the same line",
     "struct S; fn g( -> {}\nfn h() {}\n",
     {{1, 1}},
     R"({"definitions":["h"],"imports":[],"paths":[]})"},
    {"the file's inner attributes",
     "#![= x]\nfn a() {}\n",
     {{1, 1}},
     R"({"definitions":["a"],"imports":[],"paths":[]})"},
    {"unterminated string",
     "fn a() {}\nfn b() {\n    let s = \"abc;\n    t();\n}\nfn c() {}\n",
     {{3, 3}},
     R"({"definitions":["a","b","c"],"imports":[],"paths":[[4,"t"]]})"},
    // The `}` dropped from line 5 ended the `if`: `z();` is outside it.
    {"dropped closing brace",
     "fn a() {}\nfn b() {\n    if x {\n        y();\n    \n    z();\n}\nfn c() {}\n",
     {{3, 5}},
     R"({"definitions":["a","b","c"],"imports":[],"paths":[[6,"z"]]})"},
    {"added opening brace",
     "fn a() {}\nfn b() {\n    y({);\n    z();\n}\nfn c() {}\n",
     {{3, 3}},
     R"({"definitions":["a","b","c"],"imports":[],"paths":[[4,"z"]]})"},
    // The exact attempt re-cut tokens before the damage (the `>>` closing
    // the generics, `:::` read as `: ::`); the recovery, which reads that
    // attempt's tokens, must see them as lexed.
    {"tokens re-cut before the damage",
     "fn f() -> Vec<Vec<u8>> {\n    let s = S { x:::d() };\n    s.a\n}\nstruct G { x: }\nfn h() -> Option<Vec<u8>> {}\n",
     {{5, 5}},
     R"({"definitions":["f","h"],"imports":[],"paths":[[1,"Vec"],[1,"Vec"],[1,"u8"],[2,"S"],[2,"d"],[3,"s"],)"
     R"([6,"Option"],[6,"Vec"],[6,"u8"]]})"},
    {"more tokens re-cut before the damage",
     "fn f(a: &&u8) -> bool {\n    let g = || a >= &&1;\n    let s = S { ....b };\n    v <<= 1\n}\nstruct G { x: }\n"
     "fn h() {}\n",
     {{6, 6}},
     R"({"definitions":["f","h"],"imports":[],"paths":[[1,"u8"],[1,"bool"],[2,"a"],[3,"S"],[3,"b"],[4,"v"]]})"},
    // A float cut before its dot (`0.` then a member) cannot be told from
    // the tokens: the recovery lexes the text again.
    {"float re-cut before the damage",
     "fn f() {\n    let t = x.0. await;\n}\nstruct G { x: }\nfn h() {}\n",
     {{4, 4}},
     R"({"definitions":["f","h"],"imports":[],"paths":[[2,"x"]]})"},
    // A damaged header leaves out only its lines: the body (and a
    // function's name and attributes) are the valid file's.
    {"function header after its name",
     "#[a]\nfn f(x: ) -> u8 {\n    g();\n}\n",
     {{2, 2}},
     R"({"definitions":["f"],"imports":[],"paths":[[1,"a"],[3,"g"]]})"},
    {"function prefix",
     "pub pub fn f() {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"function keyword doubled",
     "fn fn f() {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"outer attribute of an item",
     "#[= x]\nstruct S {\n    a: u8,\n}\n",
     {{1, 1}},
     R"({"definitions":["S"],"imports":[],"paths":[[3,"u8"]]})"},
    {"outer attribute of a member",
     "impl S {\n    #[a(b) c = ]\n    fn f() {\n        g();\n    }\n}\n",
     {{2, 2}},
     R"({"definitions":[],"imports":[],"paths":[[1,"S"],[4,"g"]]})"},
    {"outer attribute of a statement",
     "fn f() {\n    #[= a]\n    let x = g();\n}\n",
     {{2, 2}},
     R"({"definitions":["f"],"imports":[],"paths":[[3,"g"]]})"},
    {"header of a trait's impl",
     "impl<T> Tr for for S<T> {\n    fn a() {\n        b();\n    }\n}\n",
     {{1, 1}},
     R"({"definitions":[],"imports":[],"paths":[[3,"b"]]})"},
    {"member function's name",
     "impl S {\n    fn fn a() {\n        b();\n    }\n}\n",
     {{2, 2}},
     R"({"definitions":[],"imports":[],"paths":[[1,"S"],[3,"b"]]})"},
    {"head of an if, with its else",
     "fn f() {\n    if a b {\n        c();\n    } else {\n        d();\n    }\n}\n",
     {{2, 2}},
     R"({"definitions":["f"],"imports":[],"paths":[[3,"c"],[5,"d"]]})"},
    {"function in a block, with a typed parameter",
     "fn f() {\n    fn g(a: ) {\n        c();\n    }\n}\n",
     {{2, 2}},
     R"({"definitions":["f","g"],"imports":[],"paths":[[3,"c"]]})"},
    {"first arm of a match holding `=>`",
     "fn f(x: u8) {\n    match x {\n        1 1 => a(),\n        _ => b(),\n    }\n}\n",
     {{3, 3}},
     R"({"definitions":["f"],"imports":[],"paths":[[1,"u8"],[2,"x"],[4,"b"]]})"},
    // Guards: where the kept part could mean something else in the valid
    // file, the enclosing element is left out instead.
    {"a function name the edit may have changed",
     "fn x f() {\n    g();\n}\nfn h() {}\n",
     {{1, 3}},
     R"({"definitions":["h"],"imports":[],"paths":[]})"},
    {"a function prefix holding another item",
     "mod m {\n    use a::b\n    #[t]\n    fn c() {\n        d();\n    }\n}\n",
     {{2, 6}},
     R"({"definitions":[],"imports":[],"paths":[]})"},
    {"an impl header with a function's parameters",
     "impl f() {\n    g();\n}\nfn h() {}\n",
     {{1, 3}},
     R"({"definitions":["h"],"imports":[],"paths":[]})"},
    {"a function in a block whose parameters may be arguments",
     "fn f() {\n    fn g(a) {\n        c();\n    }\n}\n",
     {{2, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[]})"},
    {"an if head with `let` but no `=`",
     "fn f() {\n    if let S { a } x {\n        c();\n    }\n}\n",
     {{2, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[]})"},

    {"a block that may be a struct literal's braces",
     "fn f() {\n    let s = {\n        a: 1,\n    };\n    g();\n}\n",
     {{2, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[[5,"g"]]})"},
    {"a group right after `!`",
     "fn f() {\n    ! {\n        a b;\n        c();\n    };\n    g();\n}\n",
     {{2, 5}},
     R"({"definitions":["f"],"imports":[],"paths":[[6,"g"]]})"},
    {"an impl whose first member reads as a variant",
     "impl E {\n    A,\n    B,\n}\nfn g() {}\n",
     {{1, 4}},
     R"({"definitions":["g"],"imports":[],"paths":[]})"},
    {"a struct whose first field fails",
     "struct S {\n    a u8,\n    b: u8,\n}\nfn g() {}\n",
     {{1, 4}},
     R"({"definitions":["g"],"imports":[],"paths":[]})"},
    {"a match's arms made a trait's members",
     "fn f() {\n    trait p {\n        A => b(),\n        C => d(),\n    }\n}\n",
     {{2, 5}},
     R"({"definitions":["f"],"imports":[],"paths":[]})"},
    {"a module's items made a trait's members",
     "trait m {\n    struct S {}\n    fn g() {}\n}\n",
     {{1, 5}},
     R"({"definitions":[],"imports":[],"paths":[]})"},
    {"a `while` put before an item",
     "fn f() {\n    while struct S {\n        a: u8,\n    }\n}\n",
     {{2, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[]})"},
    {"the item before, cut short by a `;`",
     "fn a() ; -> u8 {\n    1\n}\nfn b() {}\n",
     {{1, 3}},
     R"({"definitions":["b"],"imports":[],"paths":[]})"},
    {"nothing lexes", "fn a() { \"x }", {{1, 1}}, R"({"definitions":[],"imports":[],"paths":[]})"},
    {"with excluded ranges",
     "fn a() { p(); }\nfn b( {}\nfn c() { q(); }\n",
     {{2, 2}},
     R"({"definitions":["a"],"imports":[],"paths":[[1,"p"]]})",
     {{3, 3}}},
    // A struct literal's fields and a function's parameters (after the
    // first) are left out one by one.
    {"field of a struct literal",
     "fn f() {\n    let s = S {\n        a: x,\n        b: y z,\n        c: w,\n    };\n}\n",
     {{4, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"S"],[3,"x"],[5,"w"]]})"},
    // Braces after a lowercase path may have been a macro's (`m! { ... }`).
    {"braces after a lowercase path",
     "fn f() {\n    let s = m {\n        a: x,\n        b: y z,\n    };\n    h();\n}\n",
     {{2, 5}},
     R"({"definitions":["f"],"imports":[],"paths":[[6,"h"]]})"},
    {"parameter of a function",
     "fn f(\n    a: A,\n    b: B C,\n    c: D,\n) {}\n",
     {{3, 3}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"A"],[4,"D"]]})"},
    {"first parameter of a function",
     "fn f(\n    a: A B,\n    c: D,\n) {\n    g();\n}\n",
     {{1, 4}},
     R"({"definitions":["f"],"imports":[],"paths":[[5,"g"]]})"},
    // A stray token next to a function's name, or the name doubled, leaves
    // the name as it was; so does one before an item's attributes.
    {"stray token after a function's name",
     "fn f@ () {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"stray token before a function's name",
     "fn 1 f() {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"function's name doubled",
     "fn f f() {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"stray token before attributes",
     "# #[a]\nfn f() {}\n*[b]\nstruct S;\n",
     {{1, 1}, {3, 3}},
     R"({"definitions":["f","S"],"imports":[],"paths":[]})"},
    // Where an item goes, a name and its parameters followed by what
    // follows parameters read only as a function whose `fn` the edit
    // replaced or took away; generics after the name, or an item's keyword
    // after the parentheses, may have been another item's.
    {"function keyword replaced",
     "- f() -> u8 {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"function keyword taken away",
     " f() {\n    g();\n}\n",
     {{1, 1}},
     R"({"definitions":["f"],"imports":[],"paths":[[2,"g"]]})"},
    {"visibility spoilt before an item's keyword",
     "pubx (crate) mod m {\n    fn g() {}\n}\nfn h() {}\n",
     {{1, 3}},
     R"({"definitions":["h"],"imports":[],"paths":[]})"},
    {"impl keyword taken away",
     " From<u8> for E {\n    fn g() {}\n}\nfn h() {}\n",
     {{1, 3}},
     R"({"definitions":["h"],"imports":[],"paths":[]})"},
    // In a foreign block damaged attributes leave the member after them;
    // a damaged header leaves out the whole member, as a function with a
    // body there is not walked.
    {"attribute of a foreign block's member",
     "extern \"C\" {\n    #[doc = = \"x\"]\n    pub fn f(a: A);\n}\n",
     {{2, 2}},
     R"({"definitions":[],"imports":[],"paths":[[3,"A"]]})"},
    {"function header in a foreign block",
     "extern \"C\" {\n    fn f@ () {\n        g();\n    }\n    fn h(b: B);\n}\n",
     {{2, 4}},
     R"({"definitions":[],"imports":[],"paths":[[5,"B"]]})"},
    // After a whole `use` declaration, a line that cannot go on with a use
    // tree begins an element of its own; one that can may be the rest of a
    // declaration an inserted `;` cut short.
    {"stray token after a use declaration",
     "use a::b;\n.. use c::d;\nfn f() {}\n",
     {{2, 2}},
     R"({"definitions":["f"],"imports":[["b","a::b"]],"paths":[]})"},
    {"path after a use declaration",
     "use a::b;\n::c::d;\nfn f() {}\n",
     {{1, 2}},
     R"({"definitions":["f"],"imports":[],"paths":[]})"},
};

TEST(ScanTolerant, DamageKinds) {
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(std::string(c.name));
    Scan scan;
    scan.excluded = c.excluded;
    std::vector<Problem> problems;
    std::string error;
    ASSERT_TRUE(rscan::scan_source_tolerant(c.source, scan, problems, error)) << error;
    std::vector<ExcludedRange> regions;
    for (const Problem& p : problems) {
      EXPECT_GE(p.line, 1u);
      EXPECT_GE(p.column, 1u);
      EXPECT_FALSE(p.message.empty());
      regions.push_back({p.first_line, p.last_line});
    }
    ASSERT_EQ(regions.size(), c.regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].first, c.regions[i].first) << "problem " << i << ": " << problems[i].message;
      EXPECT_EQ(regions[i].last, c.regions[i].last) << "problem " << i << ": " << problems[i].message;
    }
    EXPECT_EQ(lists_of(scan), c.reply);
    // The exact scan refuses each of these sources.
    Scan exact;
    EXPECT_FALSE(rscan::scan_source(c.source, exact, error));
  }
}

// A problem's place and message are the exact scan's for the first error.
TEST(ScanTolerant, ProblemCarriesTheError) {
  const std::string_view source = "fn f() {\n    let = 5;\n}\n";
  Scan exact;
  std::string exact_error;
  ASSERT_FALSE(rscan::scan_source(source, exact, exact_error));
  Scan scan;
  std::vector<Problem> problems;
  std::string error;
  ASSERT_TRUE(rscan::scan_source_tolerant(source, scan, problems, error));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ("line " + std::to_string(problems[0].line) + ", column " + std::to_string(problems[0].column) + ": " +
                problems[0].message,
            exact_error);
}

// Every valid golden file: the exact lists and no problem.
TEST(ScanTolerant, ValidGoldenFilesAreExact) {
  for (const auto& path : golden::sources("ok")) {
    SCOPED_TRACE(path.filename().string());
    const std::string source = golden::read_file(path);
    Scan exact;
    Scan scan;
    auto excluded_path = path;
    excluded_path.replace_extension(".excluded");
    if (std::filesystem::exists(excluded_path)) {
      std::istringstream in(golden::read_file(excluded_path));
      ExcludedRange r;
      while (in >> r.first >> r.last) exact.excluded.push_back(r);
    }
    scan.excluded = exact.excluded;
    std::string error;
    ASSERT_TRUE(rscan::scan_source(source, exact, error)) << error;
    std::vector<Problem> problems;
    ASSERT_TRUE(rscan::scan_source_tolerant(source, scan, problems, error)) << error;
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(lists_of(scan), lists_of(exact));
  }
}

// Nesting beyond what the parser takes stays an error, before or after the
// first damage; so does a source of 4 GiB or more (refused unread).
TEST(ScanTolerant, LimitsStayErrors) {
  const std::string deep = "fn f() " + std::string(2000000, '{') + std::string(2000000, '}') + "\n";
  const std::string cases[] = {deep, "fn g( {}\n" + deep, deep + "fn g( {}\n"};
  for (const std::string& source : cases) {
    Scan exact;
    std::string exact_error;
    ASSERT_FALSE(rscan::scan_source(source, exact, exact_error));
    Scan scan;
    std::vector<Problem> problems;
    std::string error;
    EXPECT_FALSE(rscan::scan_source_tolerant(source, scan, problems, error));
    EXPECT_NE(error.find("nesting too deep"), std::string::npos) << error;
    EXPECT_TRUE(problems.empty());
  }
  EXPECT_TRUE(rscan::is_limit_error("source text too large (4 GiB or more)"));
  EXPECT_FALSE(rscan::is_limit_error("line 1, column 5: expected `;`, found `}`"));
}

// Deep nesting that the parser takes is recovered inside as anywhere else.
TEST(ScanTolerant, DeepButTakenNesting) {
  std::string source = "fn f() {\n";
  for (int i = 0; i < 2000; ++i) source += "{\n";
  source += "let = 1;\nx();\n";
  for (int i = 0; i < 2000; ++i) source += "}\n";
  source += "}\n";
  Scan scan;
  std::vector<Problem> problems;
  std::string error;
  ASSERT_TRUE(rscan::scan_source_tolerant(source, scan, problems, error)) << error;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].first_line, 2002u);
  EXPECT_EQ(problems[0].last_line, 2002u);
  EXPECT_EQ(lists_of(scan), R"({"definitions":["f"],"imports":[],"paths":[[2003,"x"]]})");
}

// The contract on edits of the golden files that keep every line break and
// every bracket and quote: for each edit the exact scan refuses, the
// tolerant lists equal the exact lists of the original with the regions
// excluded.
TEST(ScanTolerant, ContractOnTokenEdits) {
  using rscan::testing::Edit;
  size_t checked = 0;
  for (const auto& path : golden::sources("ok")) {
    const std::string source = golden::read_file(path);
    for (const rscan::testing::EditedSource& edited : rscan::testing::balanced_edits(source)) {
      const std::string& mutant = edited.text;
      const Edit edit = edited.edit;
      const size_t at = edited.at;
      Scan exact;
      std::string error;
      if (rscan::scan_source(mutant, exact, error)) continue;
      Scan scan;
      std::vector<Problem> problems;
      ASSERT_TRUE(rscan::scan_source_tolerant(mutant, scan, problems, error)) << error;
      Scan original;
      for (const Problem& p : problems) original.excluded.push_back({p.first_line, p.last_line});
      ASSERT_TRUE(rscan::scan_source(source, original, error)) << error;
      ASSERT_EQ(lists_of(scan), lists_of(original))
          << path.filename() << " edit " << static_cast<int>(edit) << " at token " << at << ":\n"
          << mutant;
      ++checked;
    }
  }
  EXPECT_GT(checked, 200u);
}

}  // namespace
