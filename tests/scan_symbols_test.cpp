// The symbol scan: its definition kinds, imports and paths agree with the
// lists on every golden file; every record points at its name; the kinds,
// scopes and details of each construct; excluded ranges; hostile shapes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "golden_files.h"
#include "scan/scan.h"
#include "scan/symbols.h"
#include "syntax/source.h"

namespace {

using rscan::ExcludedRange;
using rscan::SymbolKind;
using rscan::SymbolScan;

// The ranges of a golden `.excluded` file, `[[5,7],[10,12]]`.
std::vector<ExcludedRange> parse_ranges(const std::string& json) {
  // Digits build up a number, and the first other character ends it, so brackets, commas and
  // spaces act only as separators. For `[[5,7],[10,12]]` the list becomes 5, 7, 10, 12. A number
  // is stored only when something follows it, which the closing bracket of the format ensures.
  std::vector<uint64_t> numbers;
  uint64_t n = 0;
  bool in_number = false;
  for (char c : json) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      in_number = true;
    } else if (in_number) {
      numbers.push_back(n);
      n = 0;
      in_number = false;
    }
  }
  std::vector<ExcludedRange> ranges;
  // Neighbours in the flat list form the pairs: 5, 7, 10, 12 gives {5,7} and {10,12}. Writing the
  // bound as `i + 1 < size` keeps an empty list from wrapping below zero and ignores an unpaired
  // last number.
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) ranges.push_back({numbers[i], numbers[i + 1]});
  return ranges;
}

// The comparison depends on the order of the enumerators: the kinds that the lists count as
// definitions must stay contiguous, with Const first and Union last. A kind inserted between them
// would join the comparison with `lists.definitions` in check_agreement.
bool is_definition_kind(SymbolKind k) { return k >= SymbolKind::Const && k <= SymbolKind::Union; }

// The text of the prepared source from line `line`, column `column`.
std::string_view text_at(std::string_view text, uint64_t line, uint64_t column) {
  size_t pos = 0;
  for (uint64_t l = 1; l < line; ++l) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  // Columns count characters from 1, not bytes. Each step passes one byte and then its UTF-8
  // continuation bytes (those of the form 10xxxxxx), so a two-byte `É` moves the column by one, as
  // does a four-byte character.
  for (uint64_t c = 1; c < column && pos < text.size(); ++c) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(pos);
}

// Whether the text at a record's place begins with its name, as the lists
// spell it: "Self" stands for a receiver's `self`, "doc" for a doc comment,
// a path may begin with `::` or `<` before its first segment.
bool points_at(std::string_view text, uint64_t line, uint64_t column, std::string_view name) {
  // The exact spelling is tried first, and the exceptions follow only when it fails. They cover
  // places where the recorded name is deliberately not the text of the source.
  std::string_view at = text_at(text, line, column);
  if (at.starts_with(name)) return true;
  if (name.starts_with("Self") && at.starts_with("self")) return true;
  if (name.starts_with("doc") && (at.starts_with("//") || at.starts_with("/*"))) return true;
  if (at.starts_with("::")) {
    at.remove_prefix(2);
    while (!at.empty() && (at[0] == ' ' || at[0] == '\t' || at[0] == '\r' || at[0] == '\n')) at.remove_prefix(1);
    // Only the first segment is compared, since the source may hold spaces or line breaks between
    // later ones. For `std::fmt` that is `std`; a name without a colon is compared whole, because
    // substr takes npos as the rest of the string.
    return at.starts_with(name.substr(0, name.find(':')));
  }
  return false;
}

// Scans `source` both ways and checks that they agree, and that every record
// points at its name. Returns the symbol scan.
SymbolScan check_agreement(const std::string& source, const std::vector<ExcludedRange>& excluded,
                           const std::string& label) {
  // `scan_source` reads its excluded ranges from the same object it fills, so they have to be set
  // before the call. `scan_symbols` takes them as an argument; both must get the same ranges or
  // the lists below cannot match.
  rscan::Scan lists;
  lists.excluded = excluded;
  std::string error;
  EXPECT_TRUE(rscan::scan_source(source, lists, error)) << label << ": " << error;
  SymbolScan s;
  EXPECT_TRUE(rscan::scan_symbols(source, excluded, s, error)) << label << ": " << error;

  // The symbol scan also records fields, variants, impls, methods and more, which the lists do not
  // hold, so these are filtered out first. The vectors are compared whole: order and duplicates
  // count, not just the set of names.
  std::vector<std::string> definitions;
  for (const rscan::Symbol& y : s.symbols) {
    if (is_definition_kind(y.kind)) definitions.emplace_back(s.text(y.name));
  }
  EXPECT_EQ(definitions, lists.definitions) << label;

  EXPECT_EQ(s.imports.size(), lists.import_pairs.size()) << label;
  // A differing size has been reported by now but does not stop the function, so the loop ends at
  // the shorter list. This still shows the first differing entry without reading past either end.
  for (size_t i = 0; i < std::min(s.imports.size(), lists.import_pairs.size()); ++i) {
    EXPECT_EQ(s.text(s.imports[i].local_name), lists.import_pairs[i].local_name) << label << " import " << i;
    EXPECT_EQ(s.text(s.imports[i].full_path), lists.import_pairs[i].full_path) << label << " import " << i;
  }
  EXPECT_EQ(s.paths.size(), lists.paths.size()) << label;
  for (size_t i = 0; i < std::min(s.paths.size(), lists.paths.size()); ++i) {
    EXPECT_EQ(s.paths[i].line, lists.paths[i].line) << label << " path " << i;
    EXPECT_EQ(s.text(s.paths[i].text), lists.paths[i].text) << label << " path " << i;
  }

  // Lines and columns are looked up in the prepared text rather than in the raw source, because
  // that is the text the records' places refer to.
  const std::string_view text = rscan::syntax::prepare_source(source);
  for (const rscan::Symbol& y : s.symbols) {
    EXPECT_TRUE(points_at(text, y.line, y.column, s.text(y.name)))
        << label << ": " << rscan::symbol_kind_text(y.kind) << " " << s.text(y.name) << " at " << y.line << ":"
        << y.column;
    // An item's first line, the line of its name and its last line must come in this order; they
    // may all be equal, as for a struct written on one line.
    EXPECT_LE(y.item_line, y.line) << label << " " << s.text(y.name);
    EXPECT_LE(y.line, y.end_line) << label << " " << s.text(y.name);
    if (y.parent != rscan::kNoParent) {
      // `y` is a reference into the vector, so the pointer difference is its own index; iterating
      // over copies would break this. A parent must have a smaller index than its child, which
      // means that following parents upwards always ends.
      EXPECT_LT(y.parent, static_cast<uint32_t>(&y - s.symbols.data())) << label;
    }
  }
  for (const rscan::ImportAt& y : s.imports) {
    const std::string_view local = s.text(y.local_name);
    EXPECT_TRUE(points_at(text, y.line, y.column, local == "*" ? "*" : local))
        << label << ": import " << local << " at " << y.line << ":" << y.column;
  }
  for (const rscan::PathAt& y : s.paths) {
    std::string_view at = text_at(text, y.line, y.column);
    const std::string_view path = s.text(y.text);
    // A path is checked by its first segment only: `a::b::c` must be found at `a`. The full text
    // was already compared with the lists above.
    const std::string_view first = path.substr(0, path.find("::"));
    // `<T as Tr>::x` is placed at `Tr`.
    EXPECT_TRUE(points_at(text, y.line, y.column, first) || at.starts_with("<"))
        << label << ": path " << path << " at " << y.line << ":" << y.column << " [" << at.substr(0, 20) << "]";
  }
  return s;
}

TEST(SymbolScan, AgreesWithTheListsOnEveryGoldenFile) {
  const auto sources = golden::sources("ok");
  ASSERT_FALSE(sources.empty());
  for (const auto& rs : sources) {
    // The ranges lie beside the source under the same stem, so `x.rs` is paired with `x.excluded`.
    // Without such a file the source is scanned whole.
    auto excluded_file = std::filesystem::path(rs).replace_extension(".excluded");
    std::vector<ExcludedRange> excluded;
    if (std::filesystem::exists(excluded_file)) excluded = parse_ranges(golden::read_file(excluded_file));
    const std::string source = golden::read_file(rs);
    check_agreement(source, excluded, rs.filename().string());
    // Without the ranges too: more records to check.
    if (!excluded.empty()) check_agreement(source, {}, rs.filename().string() + " (all)");
  }
}

// "kind name line:column scope" per symbol.
std::vector<std::string> describe(const SymbolScan& s) {
  // Optional parts appear only when their text is not empty or their flag is set, in the fixed
  // order scope, detail, trait, pub, out-of-line. The expected strings of the tests below depend
  // on this order and spelling.
  std::vector<std::string> out;
  for (const rscan::Symbol& y : s.symbols) {
    std::string d = std::string(rscan::symbol_kind_text(y.kind)) + " " + std::string(s.text(y.name)) + " " +
                    std::to_string(y.line) + ":" + std::to_string(y.column);
    if (y.scope.size) d += " [" + std::string(s.text(y.scope)) + "]";
    if (y.detail.size) d += " detail=" + std::string(s.text(y.detail));
    if (y.trait_path.size) d += " trait=" + std::string(s.text(y.trait_path));
    if (y.flags & rscan::kSymbolPub) d += " pub";
    if (y.flags & rscan::kSymbolOutOfLine) d += " out-of-line";
    out.push_back(d);
  }
  return out;
}

// Tests that go through this helper also get the comparison with the lists and the check of
// places, not just their own expectations. The first 40 bytes of the source serve as the label in
// failures.
SymbolScan scan(const std::string& source, const std::vector<ExcludedRange>& excluded = {}) {
  return check_agreement(source, excluded, source.substr(0, 40));
}

TEST(SymbolScan, EveryKindWithItsScope) {
  const std::string source =
      "pub mod outer {\n"                                                         // 1
      "    pub struct Counts<T> { pub a: Vec<Vec<T>>, b: HashMap<u8, T> }\n"      // 2
      "    impl<T> fmt::Display for Counts<T> where T: Clone {\n"                 // 3
      "        fn fmt(&self) -> fmt::Result { fn helper() {} Ok(()) }\n"          // 4
      "    }\n"                                                                   // 5
      "    impl<'a> Counts<&'a str> { pub const C: u8 = 1; type X = u8; }\n"      // 6
      "    enum E { A, B(u8) = 2, C { x: u8, y: (u8, u16) } }\n"                  // 7
      "    pub(crate) trait Tr { fn m(&self); const K: u8; type T; }\n"           // 8
      "    union U { a: u8 }\n"                                                   // 9
      "    extern crate serde as s;\n"                                            // 10
      "    macro_rules! mm { () => {} }\n"                                        // 11
      "    unsafe extern \"C\" { fn f(); pub safe static FS: u8; type FT; }\n"    // 12
      "    #[path = \"other.rs\"] mod decl;\n"                                   // 13
      "    trait Alias = Tr + Send;\n"                                            // 14
      "    static mut S: u8 = 0; type Ty = u8;\n"                                 // 15
      "}\n"                                                                       // 16
      "impl Tr for &mut [u8] {}\n"                                                // 17
      "impl Tr for () {}\n";                                                      // 18
  const std::vector<std::string> want = {
      "module outer 1:9 pub",
      "struct Counts 2:16 [outer] pub",
      "field a 2:32 [outer::Counts] pub",
      "field b 2:48 [outer::Counts]",
      "impl Counts 3:30 [outer] detail=Counts<T> trait=fmt::Display",
      "method fmt 4:12 [outer::impl fmt::Display for Counts<T>]",
      "function helper 4:43 [outer::impl fmt::Display for Counts<T>::fmt]",
      "impl Counts 6:14 [outer] detail=Counts<&'a str>",
      "assoc_const C 6:42 [outer::impl Counts<&'a str>] pub",
      "assoc_type X 6:58 [outer::impl Counts<&'a str>]",
      "enum E 7:10 [outer]",
      "variant A 7:14 [outer::E]",
      "variant B 7:17 [outer::E]",
      "variant C 7:28 [outer::E]",
      "field x 7:32 [outer::E::C]",
      "field y 7:39 [outer::E::C]",
      "trait Tr 8:22 [outer] pub",
      "method m 8:30 [outer::Tr]",
      "assoc_const K 8:46 [outer::Tr]",
      "assoc_type T 8:58 [outer::Tr]",
      "union U 9:11 [outer]",
      "field a 9:15 [outer::U]",
      "extern_crate serde 10:18 [outer] detail=s",
      "macro mm 11:18 [outer]",
      "foreign_function f 12:28 [outer]",
      "foreign_static FS 12:49 [outer] pub",
      "foreign_type FT 12:62 [outer]",
      "module decl 13:30 [outer] detail=other.rs out-of-line",
      "trait_alias Alias 14:11 [outer]",
      "static S 15:16 [outer]",
      "type_alias Ty 15:32 [outer]",
      "impl u8 17:19 detail=&mut [u8] trait=Tr",
      "impl Tr 18:6 detail=() trait=Tr",
  };
  EXPECT_EQ(describe(scan(source)), want);
}

TEST(SymbolScan, ParentsAndPlaces) {
  const SymbolScan s = scan(
      "/// Docs.\n#[derive(Debug)]\npub struct S {\n    /// A field.\n    #[serde(rename = \"x\")]\n"
      "    pub(crate) x: u8,\n}\nfn f() {\n    let _ = 1;\n}\n");
  ASSERT_EQ(s.symbols.size(), 3u);
  // The struct begins after its attributes; its name is on line 3.
  EXPECT_EQ(s.symbols[0].item_line, 3u);
  EXPECT_EQ(s.symbols[0].line, 3u);
  // The end line is that of the closing brace: 7 for the struct, and 10 for the function below.
  EXPECT_EQ(s.symbols[0].end_line, 7u);
  EXPECT_EQ(s.symbols[1].parent, 0u);
  EXPECT_EQ(s.symbols[1].item_line, 6u);
  EXPECT_EQ(s.symbols[1].column, 16u);
  EXPECT_EQ(s.symbols[2].parent, rscan::kNoParent);
  EXPECT_EQ(s.symbols[2].end_line, 10u);
}

TEST(SymbolScan, ColumnsCountCharacters) {
  // Two-byte and four-byte characters before the names on one line.
  const SymbolScan s = scan("const É: &str = \"é𝄞\"; fn ü() {} use a::ŝ;\n");
  // Before `ü` stand `É` and `é` with two bytes each and `𝄞` with four, five bytes more than
  // characters. Counted in bytes the column would be 31 instead of 26.
  EXPECT_EQ(describe(s), (std::vector<std::string>{"const É 1:7", "function ü 1:26"}));
  ASSERT_EQ(s.imports.size(), 1u);
  EXPECT_EQ(s.imports[0].column, 40u);
}

TEST(SymbolScan, ImportsKnowTheirPubAndPlace) {
  const SymbolScan s = scan("pub use a::{b as c, d::*};\nuse e;\npub(crate) use f::g;\n#[cfg(x)] pub use h;\n");
  ASSERT_EQ(s.imports.size(), 5u);
  // Each entry is local name, line, column and pub. The place is that of the local name, so `b as
  // c` is found at `c`, column 18, and not at `b`. Every leaf of a braced group takes the pub of
  // its `use`, and `pub(crate)` counts as pub here too.
  const std::vector<std::tuple<std::string, uint64_t, uint64_t, bool>> want = {
      {"c", 1, 18, true}, {"*", 1, 24, true}, {"e", 2, 5, false}, {"g", 3, 19, true}, {"h", 4, 19, true}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(std::string(s.text(s.imports[i].local_name)), std::get<0>(want[i]));
    EXPECT_EQ(s.imports[i].line, std::get<1>(want[i])) << i;
    EXPECT_EQ(s.imports[i].column, std::get<2>(want[i])) << i;
    EXPECT_EQ(s.imports[i].is_pub, std::get<3>(want[i])) << i;
  }
}

TEST(SymbolScan, ExcludedRanges) {
  const std::string source =
      "struct S {\n"   // 1
      "    a: u8,\n"   // 2
      "    b: u8,\n"   // 3
      "}\n"            // 4
      "impl S {\n"     // 5
      "    fn m() {\n" // 6
      "    }\n"        // 7
      "    fn n() {}\n"  // 8
      "}\n"            // 9
      "mod m {\n"      // 10
      "    fn g() {}\n"  // 11
      "}\n";           // 12
  // A field and a member wholly inside a range go; so does a whole item
  // with everything in it; a range that cuts an item keeps it.
  const SymbolScan s = scan(source, {{3, 3}, {6, 7}, {10, 12}, {8, 9}});
  EXPECT_EQ(describe(s), (std::vector<std::string>{"struct S 1:8", "field a 2:5 [S]", "impl S 5:6 detail=S"}));
}

TEST(SymbolScan, UnparsedConstructsAndMembers) {
  // Items kept unparsed define nothing, as in the lists; members kept
  // unparsed (a `safe` foreign function, a `default` trait member) are
  // still named.
  const SymbolScan s = scan(
      "fn no_body();\nunsafe extern \"C\" { safe fn sqrt(x: f64) -> f64; }\n"
      "trait T { default fn d() {} }\nimpl S { fn m() { struct Inner; } }\n");
  // `no_body` is missing here because a free function without a body defines nothing. `Inner`
  // shows that items inside a method body are recorded, with the method in their scope.
  EXPECT_EQ(describe(s), (std::vector<std::string>{"foreign_function sqrt 2:29", "trait T 3:7", "method d 3:22 [T]",
                                                   "impl S 4:6 detail=S", "method m 4:13 [impl S]",
                                                   "struct Inner 4:26 [impl S::m]"}));
}

TEST(SymbolScan, DeepNestingAndLongScopes) {
  // 20,000 nested modules, each with a sibling: the scope stops growing
  // at kMaxScope, so the records stay linear in the source.
  std::string source;
  // Each level adds `m` to the path of scopes. Without a limit the scope texts would grow with the
  // square of the depth, to over a gigabyte here for some 380 kilobytes of source.
  constexpr int kDepth = 20000;
  for (int i = 0; i < kDepth; ++i) source += "mod m { fn f() {} ";
  for (int i = 0; i < kDepth; ++i) source += "}";
  SymbolScan s;
  std::string error;
  // The scan is called directly, not through `scan`: check_agreement finds each place by walking
  // from the start of the text, which on one line of 360,000 characters would take quadratic time.
  ASSERT_TRUE(rscan::scan_symbols(source, {}, s, error)) << error;
  ASSERT_EQ(s.symbols.size(), 2u * kDepth);
  size_t longest = 0;
  for (const rscan::Symbol& y : s.symbols) longest = std::max<size_t>(longest, y.scope.size);
  EXPECT_LE(longest, rscan::kMaxScope);
  // Each symbol may add at most one capped scope and a few bytes for its name and the like, so the
  // total stays proportional to the number of symbols.
  EXPECT_LE(s.strings.size(), (rscan::kMaxScope + 8) * s.symbols.size());
  // Every level records its module and then its function, so the innermost pair has the indices
  // 39998 and 39999, and the last function's parent is 39998.
  EXPECT_EQ(s.symbols.back().parent, 2u * kDepth - 2);
  // One level is 18 characters long and the `f` is its twelfth, so after 19,999 full levels the
  // name stands at 18 * 19,999 + 12 = 359,994.
  EXPECT_EQ(s.symbols.back().column, 18u * (kDepth - 1) + 12);
}

TEST(SymbolScan, RejectsWhatTheListsReject) {
  SymbolScan s;
  std::string error;
  EXPECT_FALSE(rscan::scan_symbols("fn f( {", {}, s, error));
  // `rfind` with position 0 can match only at the start, so this checks that the message begins
  // with its place, and leaves the column and the wording open.
  EXPECT_EQ(error.rfind("line 1, column", 0), 0u) << error;
}

}  // namespace
