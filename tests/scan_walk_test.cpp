// What one walk over a source file gathers: definitions, import pairs and
// path records, in walk order, with excluded ranges and line numbers.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"
#include "wire/json.h"

namespace {

using rscan::ExcludedRange;
using rscan::ImportPair;
using rscan::Scan;

// One source and what its walk must gather. A path is written "text" when it
// lies on line 1 and "L:text" otherwise (path texts never start with a digit).
struct Case {
  std::string_view source;
  std::vector<ExcludedRange> excluded = {};
  std::vector<std::string> definitions = {};
  std::vector<ImportPair> imports = {};
  std::vector<std::string> paths = {};
};

std::string render(const std::vector<std::string>& definitions, const std::vector<ImportPair>& imports,
                   const std::vector<std::string>& paths) {
  std::string out = "definitions:";
  for (const std::string& d : definitions) out += " " + d;
  out += "\nimports:";
  for (const ImportPair& p : imports) out += " [" + p.local_name + " = " + p.full_path + "]";
  out += "\npaths:";
  for (const std::string& p : paths) out += " " + p;
  return out;
}

std::string expected_of(const Case& c) {
  std::vector<std::string> paths;
  for (const std::string& p : c.paths) {
    paths.push_back(!p.empty() && p[0] >= '0' && p[0] <= '9' ? p : "1:" + p);
  }
  return render(c.definitions, c.imports, paths);
}

std::string actual_of(const Case& c) {
  Scan scan;
  scan.excluded = c.excluded;
  std::string error;
  if (!rscan::scan_source(c.source, scan, error)) return "rejected: " + error;
  std::vector<std::string> paths;
  for (const rscan::PathRecord& p : scan.paths) paths.push_back(std::to_string(p.line) + ":" + p.text);
  return render(scan.definitions, scan.import_pairs, paths);
}

// The service's walk writes the reply's JSON text itself: it must give
// exactly the text that encoding the records of the same walk gives.
void check_text_walk(std::string_view source, const std::vector<ExcludedRange>& excluded) {
  Scan scan;
  scan.excluded = excluded;
  std::string error;
  const bool ok = rscan::scan_source(source, scan, error);
  rscan::ScanText text;
  std::string text_error;
  ASSERT_EQ(rscan::scan_source_text(source, excluded, text, text_error), ok);
  if (!ok) {
    EXPECT_EQ(text_error, error);
    return;
  }
  std::string expected;
  rscan::encode_reply(rscan::Reply{scan.definitions, scan.import_pairs, scan.paths}, expected);
  const std::string actual = "{\"definitions\":[" + std::string(text.definitions.view()) + "],\"imports\":[" +
                             std::string(text.imports.view()) + "],\"paths\":[" + std::string(text.paths.view()) + "]}";
  EXPECT_EQ(actual, expected);
}

void check_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    EXPECT_EQ(actual_of(c), expected_of(c));
    check_text_walk(c.source, c.excluded);
  }
}

// Wraps body lines into a function whose signature yields nothing.
struct BodyCase {
  std::string_view body;
  std::vector<std::string> paths;
};

void check_bodies(const std::vector<BodyCase>& cases) {
  for (const BodyCase& b : cases) {
    std::string source = "fn f() { " + std::string(b.body) + " }";
    SCOPED_TRACE(source);
    EXPECT_EQ(actual_of(Case{.source = source}),
              expected_of(Case{.source = source, .definitions = {"f"}, .paths = b.paths}));
    check_text_walk(source, {});
  }
}

TEST(ScanWalk, Definitions) {
  check_all({
      {.source = "fn r#match() {}", .definitions = {"r#match"}},
      {.source = "const _: () = ();", .definitions = {"_"}},
      {.source = "static S: u8 = 0; static mut M: u8 = 0;", .definitions = {"S", "M"}, .paths = {"u8", "u8"}},
      {.source = "struct A; union U { x: u8 } type T = u8; auto trait Au {}",
       .definitions = {"A", "U", "T", "Au"},
       .paths = {"u8", "u8"}},
      // Enumerations, traits, modules, impls and macros: their own name at
      // most, never their members' or variants'.
      {.source = "enum E { A, B } trait Tr { const N: u8; type A; fn m(); fn d() {} }",
       .definitions = {"E", "Tr"},
       .paths = {"u8"}},
      {.source = "impl S { const C: u8 = 0; type T = u8; fn new() -> Self { S } }",
       .paths = {"S", "u8", "u8", "Self", "S"}},
      {.source = "mod m { fn f() {} } unsafe mod n { fn f() {} }", .definitions = {"f", "f"}},
      {.source = "macro_rules! m { () => {} } trait Al = Clone; extern crate alloc;",
       .paths = {"macro_rules", "Clone"}},
      {.source = "extern \"C\" { fn c(); static X: u8; type Ty; }", .paths = {"u8"}},
      // Items in blocks count wherever the block stands, outer before inner.
      {.source = "fn outer() { struct Inner; fn inner() { enum Deep {} } }",
       .definitions = {"outer", "Inner", "inner", "Deep"}},
      {.source = "const X: u8 = { struct In; 0 }; impl S { fn m() { struct Local; } }",
       .definitions = {"X", "In", "Local"},
       .paths = {"u8", "S"}},
      {.source = "fn f() { let union = 1; }", .definitions = {"f"}},
      // Unparsed items: neither a name nor anything inside them.
      {.source = "const LIMIT: usize;"},
      {.source = "const C<T>: T = 1;"},
      {.source = "#[a] fn f(x: A);"},
      {.source = "static X = V; static Y: T;"},
      {.source = "type A; type B: Bound = C;"},
      {.source = "macro m($x:expr) { f($x) } pub macro n { () => {} }"},
      {.source = "pub impl S { fn f(x: A) {} } impl const Tr for S {} impl &A for B {}"},
      {.source = "fn f() { #[a] fn g(x: A); struct S; }", .definitions = {"f", "S"}},
  });
}

TEST(ScanWalk, Imports) {
  check_all({
      {.source = "use net::io; use net::io::Write as W;", .imports = {{"io", "net::io"}, {"W", "net::io::Write"}}},
      {.source = "use a::b::*;", .imports = {{"*", "a::b"}}},
      {.source = "use a::{b, c as d, e::*};", .imports = {{"b", "a::b"}, {"d", "a::c"}, {"*", "a::e"}}},
      {.source = "use a::{self, b::{c, d}};", .imports = {{"self", "a::self"}, {"c", "a::b::c"}, {"d", "a::b::d"}}},
      {.source = "use ::a::b; use foo;", .imports = {{"b", "a::b"}, {"foo", "foo"}}},
      {.source = "use {a, b::c}; use ::{d, e};", .imports = {{"a", "a"}, {"c", "b::c"}, {"d", "d"}, {"e", "e"}}},
      {.source = "use r#type::r#match; use a::r#fn;", .imports = {{"r#match", "r#type::r#match"}, {"r#fn", "a::r#fn"}}},
      {.source = "use a::b as _;", .imports = {{"_", "a::b"}}},
      {.source = "use super::*; use crate::x; use self::y as z; use try::t;",
       .imports = {{"*", "super"}, {"x", "crate::x"}, {"z", "self::y"}, {"t", "try::t"}}},
      {.source = "use *; use ::*;", .imports = {{"*", ""}, {"*", ""}}},
      {.source = "use a::{}; use {};"},
      {.source = "use a::{b,}; use a::{b,};", .imports = {{"b", "a::b"}, {"b", "a::b"}}},
      {.source = "use a::{{b}, {c::{d}}};", .imports = {{"b", "a::b"}, {"d", "a::c::d"}}},
      // A leading `::` inside a group with no prefix keeps the whole
      // declaration unparsed.
      {.source = "use {::a::b, c}; use {{::a}}; use d;", .imports = {{"d", "d"}}},
      // Attributes and visibility of a `use` yield no path.
      {.source = "#[cfg(x)]\n/// doc\npub(in x::y) use a::b;\n#[doc = \"x\"] pub(crate) use c::d;",
       .imports = {{"b", "a::b"}, {"d", "c::d"}}},
      // A `use` in a block adds its pairs where the walk meets it.
      {.source = "use a; fn f() { use b; { use c; } } use d;",
       .definitions = {"f"},
       .imports = {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}},
      {.source = "mod m { use x::y; fn g() {} }", .definitions = {"g"}, .imports = {{"y", "x::y"}}},
  });
}

TEST(ScanWalk, ItemWalkOrder) {
  check_all({
      {.source = "#[derive(Debug, Clone)] pub(crate) struct S<T: Display> where T: Clone { x: Vec<T> }",
       .definitions = {"S"},
       .paths = {"derive", "crate", "Display", "T", "Clone", "Vec", "T"}},
      // Generics and the whole `where` clause come together, before the
      // parameters, wherever the `where` is written.
      {.source = "fn f<T: A>(x: B) -> C where T: D { g(x) }",
       .definitions = {"f"},
       .paths = {"A", "T", "D", "B", "C", "g", "x"}},
      {.source = "struct P<T>(T) where T: D;", .definitions = {"P"}, .paths = {"T", "D", "T"}},
      {.source = "union U<T> where T: C { f: T } type A<T> where T: B = C;",
       .definitions = {"U", "A"},
       .paths = {"T", "C", "T", "T", "B", "C"}},
      {.source = "fn f<'a, T: 'a + for<'b> Fn(&'b u8) -> u8 + ?Sized, const N: usize = M>() {}",
       .definitions = {"f"},
       .paths = {"Fn", "u8", "u8", "Sized", "usize", "M"}},
      // An impl: generics, trait, self type, members; receivers imply `Self`.
      {.source = "impl<T: A> Tr<T> for S<T> where T: D { fn m(&self) -> u8 { self.0 } }",
       .paths = {"A", "T", "D", "Tr", "T", "S", "T", "Self", "u8", "self"}},
      {.source = "impl<T> !Tr for S<T> {} impl S { fn f(self: Box<Self>, mut self_: X) {} }",
       .paths = {"Tr", "S", "T", "S", "Box", "Self", "X"}},
      {.source = "impl S { fn a(self) {} fn b(mut self) {} fn c(&'a mut self) {} }",
       .paths = {"S", "Self", "Self", "Self"}},
      {.source = "impl<T> Tr for T where T: A { const N: u8 = M; type X = Y; m!(); }",
       .paths = {"T", "A", "Tr", "T", "u8", "M", "Y", "m"}},
      {.source = "impl S { type A<T> = C where T: D; }", .paths = {"S", "T", "D", "C"}},
      {.source = "trait Tr { fn m(&mut self); }", .definitions = {"Tr"}, .paths = {"Self"}},
      {.source = "trait Tr<T>: Sup where T: D { type A<U>: B = E where U: C; }",
       .definitions = {"Tr"},
       .paths = {"T", "D", "Sup", "U", "C", "B", "E"}},
      {.source = "trait A<T> = B + C where T: D;", .paths = {"T", "D", "B", "C"}},
      // Attributes first: outer, then the inner ones of the body.
      {.source = "#![a] #![b] #[o] fn f(x: A) { #![i] }", .definitions = {"f"}, .paths = {"a", "b", "o", "i", "A"}},
      {.source = "#[o] impl S { #![i] #[m] fn g() {} }", .paths = {"o", "i", "S", "m"}},
      {.source = "mod m { #![doc = \"x\"] fn g() {} }", .definitions = {"g"}, .paths = {"doc"}},
      {.source = "#[doc = include_str!(\"a.md\")] mod m;", .paths = {"doc", "include_str"}},
      {.source = "#[a = b + c] #[self::d] #[unsafe(no_mangle)] #[e[f]] fn f() {}",
       .definitions = {"f"},
       .paths = {"a", "b", "c", "self::d", "unsafe", "e"}},
      {.source = "pub(in crate::a) fn f() {} pub(super) struct S; pub(self) static X: T = V;",
       .definitions = {"f", "S", "X"},
       .paths = {"crate::a", "super", "self", "T", "V"}},
      {.source = "pub(crate) extern crate a as b; extern crate self as c;", .paths = {"crate"}},
      // Foreign members, variadics, fields and variants.
      {.source = "extern \"C\" { pub fn c(p: *const u8, ...) -> i32; }", .paths = {"u8", "i32"}},
      {.source = "extern \"C\" { #[a] fn v(x: u8, #[b] args: ...); static S: T; type Ty<U> where U: W; }",
       .paths = {"a", "u8", "b", "T", "U", "W"}},
      {.source = "enum E { A(u8), B { f: S }, C = N, #[a] pub(crate) D(X) }",
       .definitions = {"E"},
       .paths = {"u8", "S", "N", "a", "X"}},
      {.source = "struct S { #[a] pub(crate) x: A, y: B } struct W<T: ?Sized>(Box<T>);",
       .definitions = {"S", "W"},
       .paths = {"a", "crate", "A", "B", "Sized", "Box", "T"}},
      {.source = "fn f() -> impl Iterator<Item = u32> + use<'a> {}",
       .definitions = {"f"},
       .paths = {"Iterator", "u32"}},
      {.source = "fn f(Vec<A>) {} fn g<T: const Tr + U>() {}", .definitions = {"f", "g"}, .paths = {"Vec", "A", "U"}},
      {.source = "macro_rules! m { ($x:expr) => { f($x) } } a::m! { x } n!(y);", .paths = {"macro_rules", "a::m", "n"}},
  });
}

TEST(ScanWalk, ExpressionsPatternsTypes) {
  check_bodies({
      {"let v: Vec<u8> = Vec::with_capacity(n);", {"Vec", "u8", "Vec::with_capacity", "n"}},
      {"match o { Some(x) => x, None => 0 }", {"o", "Some", "x"}},
      {"if let Some(v) = self.get() { v } else { None }", {"Some", "self", "v", "None"}},
      {"let s = S { x, y: 1, ..Default::default() };", {"S", "x", "Default::default"}},
      {"let S { x, ref y, mut z, .. } = s;", {"S", "s"}},
      {"let n = <Vec<u8>>::new();", {"Vec", "u8", "new"}},
      {"let v = it.collect::<Vec<_>>();", {"it", "Vec"}},
      {"let f: Box<dyn Fn(u8) -> bool + Send> = g;", {"Box", "Fn", "u8", "bool", "Send", "g"}},
      {"let a: [u8; N] = [0; N];", {"u8", "N", "N"}},
      {"let c = |a: A| -> B { a };", {"A", "B", "a"}},
      {"for x in xs { f(x) }", {"xs", "f", "x"}},
      {"while let Some(t) = it.next() { #![allow(dead_code)] }", {"allow", "Some", "it"}},
      {"for x in y { #![a] } loop { #![b] } match m { #![c] _ => {} } unsafe { #![d] } const { #![e] }",
       {"a", "y", "b", "c", "m", "d", "e"}},
      {"a = b; c += d;", {"a", "b", "c", "d"}},
      {"assert!(matches!(x, Some(_)));", {"assert"}},
      {"x as i64 + y[0]", {"x", "i64", "y"}},
      {"p.field.method()", {"p"}},
      {"let k = 'a: loop { break 'a 1; };", {}},
      {"match r { E::A | E::B(..) => {}, S { v: 1..=MAX, .. } => {} }", {"r", "E::A", "E::B", "S", "MAX"}},
      // Generic arguments come right after their path, depth first.
      {"let m: HashMap<K, Vec<V>> = Vec::<u8>::with_capacity(0);",
       {"HashMap", "K", "Vec", "V", "Vec::with_capacity", "u8"}},
      {"let i: <Vec<u8> as IntoIterator>::Item = <T>::default();", {"Vec", "u8", "IntoIterator::Item", "T", "default"}},
      {"let x: <B as C<D>>::E<F> = a::b::<G>::c;", {"B", "C::E", "D", "F", "a::b::c", "G"}},
      {"let x: Foo<'a, -1, {N}, 3, true> = y;", {"Foo", "N", "y"}},
      {"let x: Foo<N = M, K = 3, L = {P}, Item<X> = T, A<Y>: B + C, Z> = w;",
       {"Foo", "M", "P", "X", "T", "Y", "B", "C", "Z", "w"}},
      {"let x: a::super::crate::B = crate;", {"a::super::crate::B", "crate"}},
      {"r.m::<A, B>(x, y)", {"r", "A", "B", "x", "y"}},
      {"try::x(); try!(y);", {"try::x", "try"}},
      // Patterns: a lone name binds, unless it is `Self`.
      {"let None = x;", {"x"}},
      {"match x { Self => {} self::A => {} crate::B => {} ::c::D => {} }",
       {"x", "Self", "self::A", "crate::B", "c::D"}},
      {"let x @ Some(_) = y; let (a, [b, .., c], &d, &mut e) = z;", {"Some", "y", "z"}},
      {"match v { a @ A | B => {} A..=B | C.. | ..=D => {} m!(x) => {} }", {"v", "A", "B", "C", "D", "m"}},
      {"match v { <T as Tr>::C => {} X::<T>::Y { a: 1, #[t] .. } => {} S(x, ..) => {} }",
       {"v", "T", "Tr::C", "X::Y", "T", "t", "S"}},
      {"match v { Some(a) if let Some(b) = a => {} _ if g => {} }", {"v", "Some", "Some", "a", "g"}},
      {"let [x, rest @ ..] = v; let (ref mut a, _) = w;", {"v", "w"}},
      // Shorthand fields of literals are paths, of patterns bindings.
      {"let S { x } = S { x };", {"S", "S", "x"}},
      {"S { 0: a, r#b, ..}", {"S", "a", "r#b"}},
      // Types.
      {"let t: (&'a A, *const B, *mut C, [D], !, _, ()) = ();", {"A", "B", "C", "D"}},
      {"let p: for<'a> unsafe extern \"C\" fn(a: A, B) -> R = q;", {"A", "B", "R", "q"}},
      {"let t: impl A + B = x; let u: Box<Error + Send + 'a> = y;", {"A", "B", "x", "Box", "Error", "Send", "y"}},
      {"let t: m!(u8) = x; let u: (T) = y;", {"m", "x", "T", "y"}},
      // Operators and other expressions.
      {"(a, [b], -c, !d, *e, &f, &mut g, &raw const h, &raw mut i)", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"&raw.z", {"raw"}},
      {"a..b; c..=d; ..e; f..; ..;", {"a", "b", "c", "d", "e", "f"}},
      {"a..b || c", {"a", "b", "c"}},
      {"x.await; y?; z.0.1; return w; break; continue;", {"x", "y", "z", "w"}},
      {"async move { a }; unsafe { b }; { c }; 'l: { d }", {"a", "b", "c", "d"}},
      {"if a { b } else if c { d } else { e }", {"a", "b", "c", "d", "e"}},
      {"let x = if let Some(y) = z && w { y } else { v };", {"Some", "z", "w", "y", "v"}},
      {"if x == S {} {}", {"x", "S"}},
      {"let g = for<'a> move |x: &'a T, y| -> U { x };", {"T", "U", "x"}},
      {"let x = let y = z;", {"z"}},
      {"_ = f(); let _: T = g;", {"f", "T", "g"}},
      {"match x {} - 1", {"x"}},
      {"#[a] let x = y; #[b] z", {"a", "y", "b", "z"}},
      // Unparsed expressions, patterns and types hold nothing walked.
      {"become g(x); #[a] become h(y);", {}},
      {"let box p = q;", {"q"}},
      {"match v { S { box a, b } => {} }", {"v", "S"}},
      {"let t: dyn* Tr = x;", {"x"}},
      // A function pointer's first parameter may be `mut self`, kept
      // unparsed: only its attributes are walked.
      {"let p: fn(mut self) = q;", {"q"}},
      {"let p: fn(mut self: Foo) = q;", {"q"}},
      {"let p: unsafe extern \"C\" fn(mut self: Box<Foo>, y: Bar) -> Baz = q;", {"Bar", "Baz", "q"}},
      {"let p: fn(#[a::b] mut self: Foo) = q;", {"a::b", "q"}},
      {"let p: fn(mut self: Foo, ...); let r: fn(mut self,);", {}},
      {"let p: fn(self: Foo, self) = q;", {"Foo", "self", "q"}},
  });
}

TEST(ScanWalk, ExclusionAndLines) {
  const std::string_view five_to_seven = "\n\n\n\nfn f() {\n    g();\n}\n";
  check_all({
      {.source = "use std::fmt;\nfn main() {\n    fmt::foo();\n}\nstruct Hidden {\n    inner: Vec<u8>,\n}\n",
       .excluded = {{5, 7}},
       .definitions = {"main"},
       .imports = {{"fmt", "std::fmt"}},
       .paths = {"3:fmt::foo"}},
      // Only whole containment excludes an item; paths face their own test.
      {.source = five_to_seven, .excluded = {{5, 7}}},
      {.source = five_to_seven, .excluded = {{1, 9}}},
      {.source = five_to_seven, .excluded = {{0, 7}}},
      {.source = five_to_seven, .excluded = {{5, 6}}, .definitions = {"f"}},
      {.source = five_to_seven, .excluded = {{6, 7}}, .definitions = {"f"}},
      {.source = five_to_seven, .excluded = {{6, 9}}, .definitions = {"f"}},
      {.source = five_to_seven, .excluded = {{9, 3}, {1, 4}, {8, UINT64_MAX}}, .definitions = {"f"}, .paths = {"6:g"}},
      {.source = five_to_seven, .excluded = {{0, 0}, {0, UINT64_MAX}}},
      // Ranges that together cover an item but none alone: the item stays,
      // and each path is tested on its own line.
      {.source = five_to_seven, .excluded = {{6, 9}, {5, 5}, {2, 6}}, .definitions = {"f"}},
      {.source = five_to_seven, .excluded = {{7, 9}, {1, 5}, {3, 4}}, .definitions = {"f"}, .paths = {"6:g"}},
      // Attributes and doc comments belong to the item below them.
      {.source = "\n\n#[a]\nstruct S;", .excluded = {{4, 4}}, .definitions = {"S"}, .paths = {"3:a"}},
      {.source = "\n\n#[a]\nstruct S;", .excluded = {{3, 4}}},
      {.source = "\n/**\n doc\n */\nstruct S;", .excluded = {{5, 5}}, .definitions = {"S"}, .paths = {"2:doc"}},
      {.source = "/// a\n/// b\nfn f() {\n}", .excluded = {{3, 4}}, .definitions = {"f"}, .paths = {"doc", "2:doc"}},
      {.source = "/// a\n/// b\nfn f() {\n}", .excluded = {{1, 4}}},
      // Ordinary comments are not part of an item.
      {.source = "// c\n/* c */\n////\n/***/\n/**/\nfn f() {}", .excluded = {{6, 6}}},
      // Inner attributes belong to the file or to the body they open.
      {.source = "#![a]\nfn f() {}", .excluded = {{2, 2}}, .paths = {"a"}},
      {.source = "mod m {\n#![b]\nfn g() {}\n}", .excluded = {{2, 2}}, .definitions = {"g"}},
      // A range inside an item removes what lies in it, not the item's name.
      {.source = "mod m {\n    fn a() {}\n    fn b() { c(); }\n}",
       .excluded = {{2, 2}},
       .definitions = {"b"},
       .paths = {"3:c"}},
      {.source = "use a::b;\nfn f() { use c::d; }\nmod m {\n    use e;\n}",
       .excluded = {{2, 2}, {4, 4}},
       .imports = {{"b", "a::b"}}},
      // A path is tested by its first line only; its arguments by their own.
      {.source = "fn f() {\n    a::\n    b();\n}", .excluded = {{2, 2}}, .definitions = {"f"}},
      {.source = "fn f() {\n    a::\n    b();\n}", .excluded = {{3, 3}}, .definitions = {"f"}, .paths = {"2:a::b"}},
      {.source = "type T = HashMap<\n    K,\n    V>;",
       .excluded = {{1, 1}},
       .definitions = {"T"},
       .paths = {"2:K", "3:V"}},
      {.source = "fn f() {\n    ::\n    std::io::read();\n    g(); g();\n}",
       .definitions = {"f"},
       .paths = {"2:std::io::read", "4:g", "4:g"}},
      // A qualified path begins at its trait, or at the `::` after `>`.
      {.source = "fn f() {\n    <T as\n    Trait>::f();\n    <U>\n    ::g();\n}",
       .definitions = {"f"},
       .paths = {"2:T", "3:Trait::f", "4:U", "5:g"}},
      {.source = "fn f() {\n    <T as\n    ::a::Trait>::f();\n}",
       .definitions = {"f"},
       .paths = {"2:T", "3:a::Trait::f"}},
      // Only a line feed ends a line.
      {.source = "fn f() {\r\n    g();\r\n}\r\n", .definitions = {"f"}, .paths = {"2:g"}},
      {.source = "fn f() {\r\n    g();\r\n}\r\n", .excluded = {{1, 3}}},
      {.source = "fn f() {\r    g();\r}", .definitions = {"f"}, .paths = {"g"}},
      {.source = "fn f() {\u2028 g();\u0085\v h(); \f i(); }", .definitions = {"f"}, .paths = {"g", "h", "i"}},
      {.source = "fn f() {\n    let s = \"a\nb\";\n    let t = \"a\\nb\";\n    g();\n}",
       .definitions = {"f"},
       .paths = {"5:g"}},
      {.source = "fn f() {\n    m!(\n    );\n    g();\n}", .definitions = {"f"}, .paths = {"2:m", "4:g"}},
      // Byte-order marks and interpreter lines are dropped, line feeds kept.
      {.source = "\xEF\xBB\xBF"
                 "fn f() {\n    g();\n}",
       .definitions = {"f"},
       .paths = {"2:g"}},
      {.source = "\xEF\xBB\xBF\xEF\xBB\xBF"
                 "fn f() {}",
       .definitions = {"f"}},
      {.source = "\xEF\xBB\xBF#!/usr/bin/env run-it\nfn main() { run(); }",
       .excluded = {{1, 1}},
       .definitions = {"main"},
       .paths = {"2:run"}},
      {.source = "#!/usr/bin/env run-it\nfn main() { run(); }", .excluded = {{2, 2}}},
      {.source = "#!/bin/sh"},
      {.source = "#!/// doc\nfn f() {}", .definitions = {"f"}},
      {.source = "#!/* open\nfn f() {}", .definitions = {"f"}},
      {.source = "#![allow(unused)]\nfn f() {}", .definitions = {"f"}, .paths = {"allow"}},
      {.source = "#!  \n[a]\nfn f() {}", .definitions = {"f"}, .paths = {"2:a"}},
      {.source = "#!// note\n[a]\nfn f() {}", .definitions = {"f"}, .paths = {"2:a"}},
      {.source = "#!/* c */ [a] fn f() {}", .definitions = {"f"}, .paths = {"a"}},
  });
}

// Deep nesting: moderate depths are walked in full order; a hundred thousand
// levels are answered, on any thread, whatever the size of its stack.
TEST(ScanWalk, Nesting) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  {
    Scan scan;
    std::string error;
    std::string source = "type A = " + repeat("Vec<", 500) + "u8" + repeat(">", 500) + "; fn f() { " +
                         repeat("(", 500) + "x" + repeat(")", 500) + repeat(".m()", 5000) + "; }";
    ASSERT_TRUE(rscan::scan_source(source, scan, error)) << error;
    ASSERT_EQ(scan.paths.size(), 502u);
    EXPECT_EQ(scan.paths[499].text, "Vec");
    EXPECT_EQ(scan.paths[500].text, "u8");
    EXPECT_EQ(scan.paths[501].text, "x");
  }
  struct Deep {
    std::string source;
    size_t imports;
    size_t paths;
  };
  const std::vector<Deep> deep = {
      {"fn f() { " + repeat("(", 100000) + "x" + repeat(")", 100000) + "; }", 0, 1},
      {"mod m { " + repeat("mod m { ", 100000) + repeat("}", 100001), 0, 0},
      {"use a::" + repeat("{b::", 100000) + "c" + repeat("}", 100000) + ";", 1, 0},
      // Small enough to be parsed on the caller's stack.
      {"fn f() { " + repeat("(", 500) + "x" + repeat(")", 500) + "; }", 0, 1},
  };
  auto scan_all = [&deep] {
    for (const Deep& d : deep) {
      Scan scan;
      std::string error;
      EXPECT_TRUE(rscan::scan_source(d.source, scan, error)) << error;
      EXPECT_EQ(scan.import_pairs.size(), d.imports);
      EXPECT_EQ(scan.paths.size(), d.paths);
    }
  };
  scan_all();
  // A thread with a stack of 256 KiB.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{256} << 10);
  pthread_t thread;
  auto run = [](void* f) -> void* {
    (*static_cast<decltype(scan_all)*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &scan_all), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Corners that sources meet in the middle of an edit: tuple indices,
// joined punctuation the grammar cuts differently, literal whitespace in
// character literals, and `Self` as a macro path.
TEST(ScanWalk, EditCorners) {
  check_bodies({
      // A tuple index is any unsuffixed integer below 2^32, in any base.
      {"x.0; x.00; x.0x1f; x.4294967295; x.1_0.2; x.0.1.2; S { 0: a }; let S { 1: b } = y;",
       {"x", "x", "x", "x", "x", "x", "S", "a", "S", "y"}},
      // `:::` after a field name is `:` and a path from the crate root; after
      // a pattern that is not a path it is the type's colon.
      {"S { x:::default() }; let ():::T = u; let (a, b):::P = v;", {"S", "default", "T", "u", "P", "v"}},
      // `....base` in a structure literal is the base `..base`.
      {"S { a: 1, ....b }; S { ....};", {"S", "b", "S"}},
      // A literal tab or carriage return between quotes; `Self!` as an
      // expression.
      {"'\t'; b'\t'; '\r'; Self!(x); Self!{} - 1", {"Self", "Self"}},
  });
  check_all({
      {.source = "struct S { x:::T } const C:::T = 1; trait A:::B {} fn f<T:::A, const N:::usize>() {}",
       .definitions = {"S", "C", "A", "f"},
       .paths = {"T", "T", "B", "A", "usize"}},
      {.source = "pub extern crate a; extern {} unsafe extern \"C\" {}"},
  });
}

// The reply's text takes short names from the source sixteen bytes at a
// time where the text holds them: names of every length up to past the
// block, ending at every distance from the end of the text (which lies in a
// buffer of its own size, for the sanitizers), and names that are not in
// the text at all.
TEST(ScanWalk, NamesNearTheEndOfTheText) {
  for (size_t length = 1; length <= 20; ++length) {
    const std::string name = "n" + std::string(length - 1, 'x');
    for (size_t tail = 0; tail <= 18; ++tail) {
      const std::string spaces(tail, ' ');
      for (const std::string& text : {"type T = a::" + name + ";" + spaces, "const C: u8 = " + name + ";" + spaces,
                                      "struct " + name + ";" + spaces, "use a::" + name + ";" + spaces}) {
        const auto source = std::make_unique<char[]>(text.size());
        std::memcpy(source.get(), text.data(), text.size());
        SCOPED_TRACE(text);
        check_text_walk(std::string_view(source.get(), text.size()), {});
      }
    }
  }
  check_text_walk("/// d\nimpl S { fn f(&self) { Self::g; self.h() } }", {});
}

// Sources that must not be accepted, with a part of the message where the
// message matters.
TEST(ScanWalk, Rejections) {
  struct Rejected {
    std::string_view source;
    std::string_view message = "";
  };
  const std::vector<Rejected> cases = {
      {"fn f() {", ""},
      // Only a function pointer's first parameter may be `mut self`.
      {"type X = fn(a: A, mut self);", "column 19: expected a type, found `mut`"},
      {"type X = fn(mut x: u8);", "found `mut`"},
      {"type X = fn(mut Self);", "found `mut`"},
      {"type X = fn(mut self::a);", "expected `,`, found `::`"},
      {"type X = fn(mut self: );", "expected a type"},
      {"type X = Box<dyn Fn(mut self)>;", "found `mut`"},
      {"fn f() {}\n\nfn g() { let x = 'ab'; }", ""},
      {"fn f() {\n    g() h\n}", "line 2"},
      {"use a::{::b};"},
      {"use ::{::b};"},
      {"use a::fn;"},
      {"use a::*::b;"},
      {"use a::<T>;"},
      {"crate fn f() {}"},
      {"gen fn f() {}"},
      {"safe fn f() {}"},
      {"fn f(A) {}"},
      {"trait T { fn f(A); }"},
      {"fn f(x: u8, self) {}"},
      {"impl S { fn f(&self: A) {} }"},
      {"impl !S {}"},
      {"impl ?Sized for S {}"},
      {"type A<T> = C where T: B;"},
      {"impl S { type A<T> where T: D = C; }"},
      {"union U(A);"},
      {"pub macro_rules! m {}"},
      {"a::<T>::m!(x);"},
      {"m!{};"},
      {"m!()"},
      {"#[fn] fn f() {}"},
      {"#[a::<b>] fn f() {}"},
      {"#[unsafe::a] fn f() {}"},
      {"#[a b] fn f() {}"},
      {"#[a == b] fn f() {}"},
      {"struct S { #![a] x: u8 }"},
      {"fn f() { x; #![a] }"},
      {"fn f() { if x { #![a] } }"},
      {"fn f() { #[a] }"},
      {"fn f() { let A(x) | B(x) = y; }"},
      {"fn f() { a < b < c; }"},
      {"fn f() { a..b..c; }"},
      {"fn f() { a...b; }"},
      {"fn f() { Vec<u8>::new(); }"},
      {"fn f() { box x; }"},
      {"fn f() { gen move { }; }"},
      {"fn f() { if a {} else {} as T }"},
      {"fn f() { match S { a: 1 } {} }"},
      {"fn f() { a as usize < b; }"},
      {"fn f() { let [a.., b] = c; }"},
      {"fn f() { let mut ref a = b; }"},
      {"fn f() { match x { -A => {} } }"},
      {"fn f() { 'a: unsafe {} }"},
      {"fn f() -> Box<Fn(u8)> {}"},
      {"fn f() -> &dyn Tr + Send {}"},
      {"fn f<T>() where T: A -> B {}"},
      {"fn f<T: ~const Tr>() {}"},
      {"fn f() -> Foo<a::Item = B> {}"},
      {"fn r#self() {}"},
      {"fn f() { let x = \"a\rb\"; }"},
      {"fn f() { let c = c\"a\\0b\"; }"},
      {"fn f() { ) }"},
      // Tuple indices with a suffix, or beyond 32 bits.
      {"fn f() { x.0rite; }", "tuple index"},
      {"fn f() { x.1enum; }", "tuple index"},
      {"fn f() { self.00thread; }", "tuple index"},
      {"fn f() { self.0_is_empty(); }", "tuple index"},
      {"fn f() { a.321928094887362; }", "tuple index"},
      {"fn f() { a.1.4294967296; }", "tuple index"},
      {"fn f() { a.0.1f32; }", "tuple index"},
      {"fn f() { a.1e3; }", "tuple index"},
      {"fn f() { f(2147483648.0f642147483648.0f64); }", "tuple index"},
      {"fn f() { S { 0u8: 32 }; }", "tuple index"},
      {"fn f() { let S { 0u8: a } = b; }", "tuple index"},
      // A path that could go on takes `::` first: these are `x::` then `:`.
      {"fn f() { let x:::T = 1; }"},
      {"fn f(x:::T) {}"},
      {"fn f<T>() where T:::A {}"},
      {"type X = Foo<A:::B>;"},
      {"fn f() { S { a: 1, ...b }; }"},
      // `Self` is no module path: no item or member macro through it.
      {"Self!(x);"},
      {"Self::m!(x);"},
      {"impl S { Self!(); }"},
      {"fn f() { Self! x {} }"},
      {"pub(in Self) fn f() {}", "`Self`"},
      {"pub(in a::Self) fn f() {}", "`Self`"},
      {"pub extern {}", "visibility"},
      {"pub unsafe extern \"C\" {}", "visibility"},
      // A lifetime is not followed by `#`, in a macro body too.
      {"m!('r# foo);", "lifetime"},
      {"m!('prefix#lt);", "lifetime"},
      {"fn f() { let c = '\n'; }"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    Scan scan;
    std::string error;
    EXPECT_FALSE(rscan::scan_source(c.source, scan, error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
