// The shape of the syntax tree the walk relies on, shown through its dump:
// which names are paths and which are bindings, where unparsed constructs
// and items begin and end, and the order of attributes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "syntax/arena.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/source.h"
#include "syntax/tree_dump.h"

namespace {

using namespace rscan::syntax;

std::string dump_of(std::string_view source) {
  std::string_view text = prepare_source(source);
  TokenArray tokens;
  Arena arena;
  std::string error;
  if (!lex(text, tokens, error)) return "lex error: " + error;
  Node* root = parse_file(text, tokens, arena, error);
  if (!root) return "parse error: " + error;
  return "\n" + dump_tree(SyntaxTree{text, &tokens, root});
}

struct Case {
  std::string_view source;
  std::string_view dump;
};

TEST(ParseTree, Shapes) {
  const std::vector<Case> cases = {
      // A lone name in a pattern binds; a name followed by `(` heads a path.
      // The `x` and `v` of expressions are paths.
      {"fn f() { let None = x; match x { None => 1, Some(v) => v } }", R"(
File fn@1
  Item fn@1..}@1 name=f
    Path x@1
      Segment x@1
    Path x@1
      Segment x@1
    Path Some@1
      Segment Some@1
    Path v@1
      Segment v@1
)"},
      // Shorthand fields: a path in a literal, a binding in a pattern.
      {"fn f() { let s = S { x }; let S { y } = s; }", R"(
File fn@1
  Item fn@1..}@1 name=f
    Path S@1
      Segment S@1
    Path x@1
      Segment x@1
    Path S@1
      Segment S@1
    Path s@1
      Segment s@1
)"},
      // Unparsed constructs keep their extent, outer attributes included.
      {"#[a] fn g(x: A);\nfn f() {\n    #[b] become h(x);\n    let box p = q;\n}", R"(
File #@1
  Unparsed #@1..;@1
  Item fn@2..}@5 name=f
    Unparsed #@3..)@3
    Unparsed box@4..p@4
    Path q@4
      Segment q@4
)"},
      // An item begins at its first doc comment or attribute, not at an
      // ordinary comment; the doc comment's path lies at the comment.
      {"/**\n x\n */\n#[a]\npub struct S;\n// c\nfn f() {\n    struct T;\n}", R"(
File /**\n x\n */@1
  Item /**\n x\n */@1..;@5 name=S
    Attribute /**\n x\n */@1
      Path /**\n x\n */@1
        Segment /**\n x\n */@1
    Attribute #@4..]@4
      Path a@4
        Segment a@4
  Item fn@7..}@9 name=f
    Item struct@8..;@8 name=T
)"},
      // The file's inner attributes, then each item with its outer and then
      // its body's inner attributes; inner attributes never extend an item.
      {"#![f]\n#[o]\nmod m {\n    #![i]\n}", R"(
File #@1
  Attribute #@1..]@1
    Path f@1
      Segment f@1
  Item #@2..}@5
    Attribute #@2..]@2
      Path o@2
        Segment o@2
    Attribute #@4..]@4
      Path i@4
        Segment i@4
)"},
      // A receiver holds its implied `Self`, placed at `self`.
      {"impl S { fn m(&mut self, s: Self) {} }", R"(
File impl@1
  Item impl@1..}@1
    Path S@1
      Segment S@1
    Member fn@1..}@1
      Path self@1
        Segment self@1 implied-self
      Path Self@1
        Segment Self@1
)"},
      // A qualified path: the self type first, then the path, which begins
      // at the trait or at the `::` after `>`.
      {"fn f() { let t: <T as\n  Tr>::A = <U>\n  ::b(); }", R"(
File fn@1
  Item fn@1..}@3 name=f
    Path T@1
      Segment T@1
    Path Tr@2
      Segment Tr@2
      Segment A@2
    Path U@2
      Segment U@2
    Path ::@3
      Segment b@3
)"},
      // Generic arguments hang under their segment.
      {"type T = a::B<C, Vec<D>>;", R"(
File type@1
  Item type@1..;@1 name=T
    Path a@1
      Segment a@1
      Segment B@1
        Path C@1
          Segment C@1
        Path Vec@1
          Segment Vec@1
            Path D@1
              Segment D@1
)"},
      // One-name paths that gain a segment's parts after they are read:
      // parenthesized arguments of a bound, a binding's own arguments, the
      // trait of a qualified path.
      {"fn f<F: Fn(u8) -> B>() where I: Iterator<Item<X> = u8>, <T as Tr>::A: C {}", R"(
File fn@1
  Item fn@1..}@1 name=f
    Path Fn@1
      Segment Fn@1
        Path u8@1
          Segment u8@1
        Path B@1
          Segment B@1
    Path I@1
      Segment I@1
    Path Iterator@1
      Segment Iterator@1
        Path X@1
          Segment X@1
        Path u8@1
          Segment u8@1
    Path T@1
      Segment T@1
    Path Tr@1
      Segment Tr@1
      Segment A@1
    Path C@1
      Segment C@1
)"},
      {"use a::{b as c, self, *};", R"(
File use@1
  UseItem use@1..;@1
    UsePath a@1
      UseGroup {@1..}@1
        UseRename b@1..c@1 name=b alias=c
        UseName self@1
        UseGlob *@1
)"},
      // Operands standing alone before `,`, `;` or a group's end, in calls,
      // arrays, tuples, lets, returns and binary and unary operands; names
      // (raw and contextual ones too) are paths, literals yield nothing.
      {"fn f() { g(x, 1, r#y, default); let a = b; [c, \"s\"]; (d,); return e; h(&i, -2, j + k); l }",
       R"(
File fn@1
  Item fn@1..}@1 name=f
    Path g@1
      Segment g@1
    Path x@1
      Segment x@1
    Path r#y@1
      Segment r#y@1
    Path default@1
      Segment default@1
    Path b@1
      Segment b@1
    Path c@1
      Segment c@1
    Path d@1
      Segment d@1
    Path e@1
      Segment e@1
    Path h@1
      Segment h@1
    Path i@1
      Segment i@1
    Path j@1
      Segment j@1
    Path k@1
      Segment k@1
    Path l@1
      Segment l@1
)"},
      // Types of one name before a token that ends a type, and types that
      // go on (`Vec<T>`, `a::B`, `Fn(C)`, `D + E`, `m!()`); each name is a path.
      {"struct S<T: A = B> { x: u8, y: Vec<Vec<T>>, z: a::B } fn f(c: &dyn Fn(C) -> D, e: Box<dyn E + F>) -> G "
       "where G: H { let i: J = k as L; m::<N>(); } type O = P; impl Q for R {} static V: m!() = W;",
       R"(
File struct@1
  Item struct@1..}@1 name=S
    Path A@1
      Segment A@1
    Path B@1
      Segment B@1
    Path u8@1
      Segment u8@1
    Path Vec@1
      Segment Vec@1
        Path Vec@1
          Segment Vec@1
            Path T@1
              Segment T@1
    Path a@1
      Segment a@1
      Segment B@1
  Item fn@1..}@1 name=f
    Path G@1
      Segment G@1
    Path H@1
      Segment H@1
    Path Fn@1
      Segment Fn@1
        Path C@1
          Segment C@1
        Path D@1
          Segment D@1
    Path Box@1
      Segment Box@1
        Path E@1
          Segment E@1
        Path F@1
          Segment F@1
    Path G@1
      Segment G@1
    Path J@1
      Segment J@1
    Path k@1
      Segment k@1
    Path L@1
      Segment L@1
    Path m@1
      Segment m@1
        Path N@1
          Segment N@1
  Item type@1..;@1 name=O
    Path P@1
      Segment P@1
  Item impl@1..}@1
    Path Q@1
      Segment Q@1
    Path R@1
      Segment R@1
  Item static@1..;@1 name=V
    Path m@1
      Segment m@1
    Path W@1
      Segment W@1
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    EXPECT_EQ(dump_of(c.source), c.dump);
  }
}

// Notes each part handed over: the kind and first token of each node on
// its chain, as the whole tree's file node lists them.
struct PartLog : PartSink {
  std::vector<std::pair<NodeKind, TokenIndex>> nodes;
  size_t parts = 0;
  void part(const Node* first) override {
    ++parts;
    for (const Node* n = first; n; n = n->next) nodes.emplace_back(n->kind, n->first);
  }
};

TEST(ParseFileParts, HandsOverThePartsOfTheWholeTreeOneItemAtATime) {
  std::string source = "#![allow(x)]\n#![doc = \"y\"]\n";
  for (int i = 0; i < 2000; ++i) source += "fn f" + std::to_string(i) + "() { a::b(c, d.e()); }\n";
  const std::string_view text = prepare_source(source);
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(text, tokens, error)) << error;

  Arena whole_arena;
  const Node* root = parse_file(text, tokens, whole_arena, error);
  ASSERT_NE(root, nullptr) << error;
  std::vector<std::pair<NodeKind, TokenIndex>> whole;
  for (const Node* n = root->child; n; n = n->next) whole.emplace_back(n->kind, n->first);

  Arena arena;
  PartLog log;
  ASSERT_TRUE(parse_file_parts(text, tokens, arena, error, log)) << error;
  EXPECT_EQ(log.nodes, whole);
  EXPECT_EQ(log.parts, 2001u);  // the inner attributes, then each item
  // The arena held one item's nodes at a time, not the file's.
  EXPECT_LT(arena.capacity() * 100, whole_arena.capacity());
}

// A path of one name, the commonest node on dense code, takes 12 bytes of
// the arena: it has no children, so no link to them.
TEST(ParseTree, OneNamePathsTakeTwelveBytes) {
  std::string source = "fn f() {";
  for (int i = 0; i < 1000; ++i) source += " x" + std::to_string(i) + ";";
  source += " }\n";
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(source, tokens, error)) << error;
  Arena arena;
  Node* root = parse_file(source, tokens, arena, error);
  ASSERT_NE(root, nullptr) << error;
  // The file, the item and its body's group, then the 1000 paths.
  EXPECT_GE(arena.capacity(), 1000 * kNamePathSize);
  EXPECT_LE(arena.capacity(), 1000 * kNamePathSize + 256);
  // Nothing reads a link to children that a NamePath does not have.
  EXPECT_TRUE(dump_tree(SyntaxTree{source, &tokens, root}).ends_with("Path x999@1\n      Segment x999@1\n"));
}

TEST(ParseFileParts, HandsOverThePartsBeforeAnError) {
  const std::string_view text = "fn a() {}\nstruct B;\nfn c() { x }\nfn d() { let = 1; }\nfn e() {}\n";
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(text, tokens, error)) << error;
  Arena arena;
  PartLog log;
  EXPECT_FALSE(parse_file_parts(text, tokens, arena, error, log));
  EXPECT_EQ(log.parts, 3u);
  EXPECT_NE(error.find("line 4"), std::string::npos) << error;
}

// While the parser is inside a group, the group's closer reads as the end
// of the group; after the parse every delimiter has its own kind again, and
// a message about a group's end names its closer.
TEST(ParseTree, DelimitersKeepTheirKindsAndMessagesNameTheCloser) {
  const std::string_view text = "fn f(a: [u8; 2]) -> (u8,) { g(h[0], {1}); (a[1],) }\nmod m { struct S { x: (u8) } }\n";
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(text, tokens, error)) << error;
  std::vector<TokenKind> kinds;
  for (const Token& t : tokens) kinds.push_back(t.kind);
  Arena arena;
  ASSERT_NE(parse_file(text, tokens, arena, error), nullptr) << error;
  for (TokenIndex i = 0; i < tokens.size(); ++i) {
    if (is_delimiter(kinds[i])) {
      EXPECT_EQ(tokens[i].kind, kinds[i]) << "token " << i;
    }
  }

  const struct {
    std::string_view source;
    std::string_view message;
  } failures[] = {
      {"fn f(a: ) {}", "expected a type, found unexpected `)`"},
      {"fn f() { let x = [1, ]; g(x, -); }", "found unexpected `)`"},
      {"struct S { x: }", "found unexpected `}`"},
      {"fn f() { (1 + ) }", "found unexpected `)`"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(std::string(f.source));
    EXPECT_NE(dump_of(f.source).find(f.message), std::string::npos) << dump_of(f.source);
  }
}

}  // namespace
