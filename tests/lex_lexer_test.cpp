/*
 * Runs the lexer over small Rust texts and compares its results with written expectations. Most
 * cases are table rows: accepted texts are rendered as one line of token kinds and compared whole,
 * and rejected texts must give an exact message with its line and column. The tests that follow
 * build their inputs in loops to reach size limits, far delimiter partners, released storage and
 * block boundaries. `lex` fills a `TokenArray` or an error string, and tokens hold positions, so
 * reading a token's text needs the source it was lexed from. Line numbers come from a `LineTable`,
 * either built from the text or recorded by `lex` on request.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/source.h"
#include "syntax/token.h"

namespace rscan::syntax {
namespace {

// Names a kind by its enumerator. The three macros turn every entry of `token_kinds.def` into a
// `case`, so a kind added there gets its name here without an edit. A later test includes the same
// file with a different `RSCAN_KEYWORD` and no `#undef` of its own, so it relies on the `.def`
// file dropping these definitions at its end.
std::string_view kind_id(TokenKind kind) {
  switch (kind) {
#define RSCAN_TOKEN(name, spelling) \
  case TokenKind::name:             \
    return #name;
#define RSCAN_KEYWORD(name, spelling) \
  case TokenKind::name:               \
    return #name;
#define RSCAN_PUNCT(name, spelling) \
  case TokenKind::name:             \
    return #name;
#include "syntax/token_kinds.def"
  }
  // Reached for a value that has no entry in the token table; the `?` then shows up in the
  // compared text as a mismatch.
  return "?";
}

// Renders the tokens before Eof as "Kind(text)" for identifiers and literals
// ("Kind/raw(text)" when raw) and "Kind" for keywords and punctuation.
std::string render(std::string_view text) {
  TokenArray tokens;
  std::string error;
  // A failure is rendered into the same string as success, so one comparison covers both outcomes
  // and a table row whose input is rejected shows the message in the test output.
  if (!lex(text, tokens, error)) return "error: " + error;
  std::string out;
  for (TokenIndex i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    // The end marker is left out of the rendering, so an input holding just comments renders as an
    // empty string.
    if (t.kind == TokenKind::Eof) break;
    if (!out.empty()) out += ' ';
    out += kind_id(t.kind);
    // Relies on the order of the enum: identifiers, lifetimes, literals and doc comments stand
    // before `KwAs`, keywords and punctuation from there on. `Underscore` is in the first group
    // too but has a single spelling, so its text is not shown. Moving kinds across `KwAs` changes
    // the rendering of every table that uses them.
    if (t.kind < TokenKind::KwAs && t.kind != TokenKind::Underscore) {
      if (t.flags & kRaw) out += "/raw";
      out += '(';
      // The source slice as it stands, with quotes, prefix, escapes and suffix: `"x"suf` gives
      // `Str("x"suf)`.
      out += tokens.text_of(text, i);
      out += ')';
    }
  }
  return out;
}

// Both texts are C strings and end at their first NUL, so an input with a NUL byte cannot be a row
// here; it needs a `string_view` with an explicit length.
struct Case {
  const char* input;
  const char* expected;
};

// Carries nothing but the parameter type. The rows come from the instantiations, whose names tell
// the groups apart in the test output.
class TokenTest : public testing::TestWithParam<Case> {};

// One string comparison checks the kinds, the raw flag, the extents and the number of tokens at
// once, so a token too many fails as surely as a wrong one.
TEST_P(TokenTest, KindsAndExtents) {
  EXPECT_EQ(render(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// Words such as `union` and `auto` have meaning only in some places, so the lexer leaves them as
// identifiers. A prefix counts only when the right character follows: `r##foo` has no quote after
// its `#` and falls apart into `r`, two `Pound` and `foo`, while `c'x'` is the name `c` beside a
// character literal.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, TokenTest,
    testing::Values(
        Case{"fn foo _ _x __ Self self", "KwFn Ident(foo) Underscore Ident(_x) Ident(__) KwSelfType KwSelfValue"},
        Case{"union auto default macro_rules safe raw gen",
             "Ident(union) Ident(auto) Ident(default) Ident(macro_rules) Ident(safe) Ident(raw) "
             "Ident(gen)"},
        Case{"abstract yield try typeof", "KwAbstract KwYield KwTry KwTypeof"},
        Case{"r#type r#fn r#foo r#é", "Ident/raw(r#type) Ident/raw(r#fn) Ident/raw(r#foo) Ident/raw(r#é)"},
        Case{"café naïve_2 日本 _é", "Ident(café) Ident(naïve_2) Ident(日本) Ident(_é)"},
        Case{"k#foo f\"x\" rb\"x\"", "Ident(k) Pound Ident(foo) Ident(f) Str(\"x\") Ident(rb) Str(\"x\")"},
        Case{"r##foo br#x c'x'", "Ident(r) Pound Pound Ident(foo) Ident(br) Pound Ident(x) Ident(c) Char('x')"},
        Case{"b c r br cr", "Ident(b) Ident(c) Ident(r) Ident(br) Ident(cr)"}));

// After a quote, the closing quote decides: `'a'` is a character and `'a` a lifetime. A suffix
// stays in the literal's token, as in `'1'u8`. A raw lifetime ends before a further `#`, so
// `'r#a#b` is accepted, whereas a plain lifetime directly followed by `#` is among the rejections
// below.
INSTANTIATE_TEST_SUITE_P(
    LifetimesAndChars, TokenTest,
    testing::Values(Case{"'a 'static '_ 'r#a 'r#fn 'é 'ab",
                         "Lifetime('a) Lifetime('static) Lifetime('_) Lifetime/raw('r#a) "
                         "Lifetime/raw('r#fn) Lifetime('é) Lifetime('ab)"},
                    Case{"'a: loop", "Lifetime('a) Colon KwLoop"}, Case{"'r#a#b", "Lifetime/raw('r#a) Pound Ident(b)"},
                    Case{"'a' '_' 'é' '€' '1' ' ' '\"'",
                         "Char('a') Char('_') Char('é') Char('€') Char('1') Char(' ') Char('\"')"},
                    Case{"'\\n' '\\'' '\\\\' '\\0' '\\x7F' '\\u{1F600}' '\\u{10_FFFF}'",
                         "Char('\\n') Char('\\'') Char('\\\\') Char('\\0') Char('\\x7F') "
                         "Char('\\u{1F600}') Char('\\u{10_FFFF}')"},
                    Case{"'a'x '1'u8", "Char('a'x) Char('1'u8)"},
                    Case{"b'x' b'\\xFF' b'\\'' b'\"'", "Byte(b'x') Byte(b'\\xFF') Byte(b'\\'') Byte(b'\"')"},
                    // A literal tab or carriage return may stand between the quotes.
                    Case{"'\t' '\r' b'\t' b'\r'", "Char('\t') Char('\r') Byte(b'\t') Byte(b'\r')"}));

// Line feeds, carriage returns before them and line continuations stay in the token's text
// unchanged. A raw string ends at the first quote followed by as many `#` as opened it, so
// `r##"x"#y"##` is one token, and in `r"x"#` the `#` is left over.
INSTANTIATE_TEST_SUITE_P(
    Strings, TokenTest,
    testing::Values(
        Case{"\"\" \"a\\\"b\" \"é\" \"x\"suf", "Str(\"\") Str(\"a\\\"b\") Str(\"é\") Str(\"x\"suf)"},
        Case{"\"multi\nline\" \"crlf\r\n\"", "Str(\"multi\nline\") Str(\"crlf\r\n\")"},
        Case{"\"cont\\\n  x\" \"cont\\\r\n  y\"", "Str(\"cont\\\n  x\") Str(\"cont\\\r\n  y\")"},
        Case{"\"\\x7f\\u{0}\\t\\r\\0\"", "Str(\"\\x7f\\u{0}\\t\\r\\0\")"},
        Case{"b\"ab\\xFF\\0\" c\"x\\u{1F600}\\xFF é\"", "ByteStr(b\"ab\\xFF\\0\") CStr(c\"x\\u{1F600}\\xFF é\")"},
        Case{"r\"a\\b\" r#\"a\"b\"# r##\"x\"#y\"##", "Str/raw(r\"a\\b\") Str/raw(r#\"a\"b\"#) Str/raw(r##\"x\"#y\"##)"},
        Case{"br\"x\" br#\"\\\"# cr#\"y\"#z", "ByteStr/raw(br\"x\") ByteStr/raw(br#\"\\\"#) CStr/raw(cr#\"y\"#z)"},
        Case{"r\"x\"# #\"y\"#", "Str/raw(r\"x\") Pound Pound Str(\"y\") Pound"}));

// An exponent needs a digit, so `1e` is an integer with suffix `e` and `1e+` leaves the `Plus`
// behind. A dot belongs to the number unless another dot or an identifier follows: `1.` is a
// float, but `1..2` and `1.foo` start with an integer. The lexer knows nothing of tuple fields,
// hence `x.0.1` yields `Float(0.1)`. Numbers with a base prefix take no fraction, so `0x1.2`
// splits at the dot.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TokenTest,
    testing::Values(Case{"0 1_000 0x1f 0xFFu8 0o17 0b1010_1 0x_1",
                         "Int(0) Int(1_000) Int(0x1f) Int(0xFFu8) Int(0o17) Int(0b1010_1) Int(0x_1)"},
                    Case{"1u8 1i128 1foo 0x1fu8 0b1e3 0X1 1_",
                         "Int(1u8) Int(1i128) Int(1foo) Int(0x1fu8) Int(0b1e3) Int(0X1) Int(1_)"},
                    Case{"1. 1.0 1.5e10 1e10 1E+5 1e-5 1.0f32 1e_5 2.5E-3_f64",
                         "Float(1.) Float(1.0) Float(1.5e10) Float(1e10) Float(1E+5) Float(1e-5) Float(1.0f32) "
                         "Float(1e_5) Float(2.5E-3_f64)"},
                    Case{"1e 1e+ 1.0e 1ex 1e_", "Int(1e) Int(1e) Plus Float(1.0e) Int(1ex) Int(1e_)"},
                    Case{"1..2 1...2 1..=2", "Int(1) DotDot Int(2) Int(1) DotDotDot Int(2) Int(1) DotDotEq Int(2)"},
                    Case{"1.foo() 1._x 1.é 1.0.1",
                         "Int(1) Dot Ident(foo) LParen RParen Int(1) Dot Ident(_x) Int(1) Dot Ident(é) "
                         "Float(1.0) Dot Int(1)"},
                    Case{"x.0.1 0x1.2", "Ident(x) Dot Float(0.1) Int(0x1) Dot Int(2)"}, Case{"1.", "Float(1.)"}));

// The longest operator wins at every step, from left to right: `<<=>` is `ShlEq` then `Gt`, and
// `&&&` is `AndAnd` then `And`. Sequences that are no token, such as `<-` and `...=`, split into
// the longest parts that are.
INSTANTIATE_TEST_SUITE_P(
    Punctuation, TokenTest,
    testing::Values(Case{"; , . .. ... ..= @ # ~ ? : :: $",
                         "Semi Comma Dot DotDot DotDotDot DotDotEq At Pound Tilde Question Colon ColonColon "
                         "Dollar"},
                    Case{"= == => ! != < <= << <<= > >= >> >>=",
                         "Eq EqEq FatArrow Not Ne Lt Le Shl ShlEq Gt Ge Shr ShrEq"},
                    Case{"- -= -> & && &= | || |= + += * *= / /= ^ ^= % %=",
                         "Minus MinusEq Arrow And AndAnd AndEq Or OrOr OrEq Plus PlusEq Star StarEq Slash "
                         "SlashEq Caret CaretEq Percent PercentEq"},
                    Case{"a<-b <<=> ...= &&& ->> ::<",
                         "Ident(a) Lt Minus Ident(b) ShlEq Gt DotDotDot Eq AndAnd And Arrow Gt ColonColon Lt"}));

INSTANTIATE_TEST_SUITE_P(CommentsAndSpace, TokenTest,
                         testing::Values(Case{"a // c\nb /* x /* y */ z */ c a/*/b*/c",
                                              "Ident(a) Ident(b) Ident(c) Ident(a) Ident(c)"},
                                         Case{"/// d\n//! i\n//// no\n/** b */ /*! c */ /**/ /*** x */",
                                              "DocOuter(/// d) DocInner(//! i) DocOuter(/** b */) DocInner(/*! c */)"},
                                         Case{"/** a /* b */ c */", "DocOuter(/** a /* b */ c */)"},
                                         Case{"/// x\r\ny ///", "DocOuter(/// x\r) Ident(y) DocOuter(///)"},
                                         Case{"/**/ x //", "Ident(x)"}, Case{"// a\rb\n/* \r */ x", "Ident(x)"},
                                         Case{"a\u00A0b\u2028c\u200Ed\u200Fe\u3000f\u0085g\vh\fi\rj\tk",
                                              "Ident(a) Ident(b) Ident(c) Ident(d) Ident(e) Ident(f) Ident(g) Ident(h) "
                                              "Ident(i) Ident(j) Ident(k)"}));

// An input that must fail with the complete text of its message, position included.
struct Rejection {
  const char* input;
  const char* message;
};

class RejectionTest : public testing::TestWithParam<Rejection> {};

// Compares the whole message, so a change of wording or of the reported position must be made in
// these rows too.
TEST_P(RejectionTest, Message) {
  TokenArray tokens;
  std::string error;
  EXPECT_FALSE(lex(GetParam().input, tokens, error)) << "input: " << GetParam().input;
  EXPECT_EQ(error, GetParam().message) << "input: " << GetParam().input;
}

// Columns count characters, not bytes: `é` takes two bytes, yet the emoji after it is reported at
// column 2. A control character is shown as `U+0001` instead of being printed raw, which keeps it
// from disturbing the output. A byte order mark is rejected when it stands after other text.
INSTANTIATE_TEST_SUITE_P(
    Characters, RejectionTest,
    testing::Values(Rejection{"x € y", "line 1, column 3: unexpected character `€`"},
                    Rejection{"é😀", "line 1, column 2: unexpected character `😀`"},
                    Rejection{"a\\b", "line 1, column 2: unexpected character `\\`"},
                    Rejection{"`", "line 1, column 1: unexpected character ```"},
                    Rejection{"\x01", "line 1, column 1: unexpected character `U+0001`"},
                    Rejection{"x \xEF\xBB\xBF", "line 1, column 3: unexpected character `\xEF\xBB\xBF`"},
                    Rejection{"1\u0301", "line 1, column 2: unexpected character `\u0301` after number"}));

// An unmatched or mismatched closer is reported where the closer stands. For delimiters still open
// at the end of the text the innermost one is named: `{ (` points at column 3, not at the brace in
// column 1.
INSTANTIATE_TEST_SUITE_P(Delimiters, RejectionTest,
                         testing::Values(Rejection{"a)", "line 1, column 2: unmatched `)`"},
                                         Rejection{"(\n ]",
                                                   "line 2, column 2: mismatched delimiter: `(` closed by `]`"},
                                         Rejection{"{ (", "line 1, column 3: unclosed delimiter `(`"},
                                         Rejection{"{ ( ) } }", "line 1, column 9: unmatched `}`"}));

// A carriage return is reported at its own position, and one at the very end of the text counts as
// bare since no line feed follows. An unterminated block comment points at the outermost opener,
// even where a nested comment did close.
INSTANTIATE_TEST_SUITE_P(Comments, RejectionTest,
                         testing::Values(Rejection{"/// a\rb", "line 1, column 6: bare carriage return in doc comment"},
                                         Rejection{"//! a\r", "line 1, column 6: bare carriage return in doc comment"},
                                         Rejection{"x\n/** a\r */",
                                                   "line 2, column 6: bare carriage return in doc comment"},
                                         Rejection{"/* a /* b */", "line 1, column 1: unterminated block comment"},
                                         Rejection{"/**", "line 1, column 1: unterminated block comment"}));

// Two kinds of position are expected here. A literal that is unterminated, empty or too long is
// reported at its start, prefix included, while a character that may not stand in it is reported
// at that character. So `"a`, carriage return, `b"` gives column 3, but `b'ab'` gives column 1.
INSTANTIATE_TEST_SUITE_P(
    Literals, RejectionTest,
    testing::Values(Rejection{"a\n  \"abc", "line 2, column 3: unterminated string literal"},
                    Rejection{"\"abc\\", "line 1, column 1: unterminated string literal"},
                    Rejection{"b\"abc", "line 1, column 1: unterminated byte string literal"},
                    Rejection{"r#\"abc\"", "line 1, column 1: unterminated raw string literal"},
                    Rejection{"cr##\"a\"#", "line 1, column 1: unterminated raw C string literal"},
                    Rejection{"\"a\rb\"", "line 1, column 3: bare carriage return in literal"},
                    Rejection{"r\"a\r\"", "line 1, column 4: bare carriage return in literal"},
                    Rejection{"'\n'", "line 1, column 2: unescaped line feed in character literal"},
                    Rejection{"b'\n'", "line 1, column 3: unescaped line feed in byte literal"},
                    Rejection{"'ab'", "line 1, column 1: character literal holds more than one character"},
                    Rejection{"'r#ab'", "line 1, column 1: character literal holds more than one character"},
                    Rejection{"'1a'", "line 1, column 1: character literal holds more than one character"},
                    Rejection{"''", "line 1, column 1: empty character literal"},
                    Rejection{"'", "line 1, column 1: unterminated character literal"},
                    Rejection{"'1", "line 1, column 1: unterminated character literal"},
                    Rejection{"'\\", "line 1, column 1: unterminated character literal"},
                    Rejection{"b'é'", "line 1, column 3: non-ASCII character `é` in byte literal"},
                    Rejection{"b\"aé\"", "line 1, column 4: non-ASCII character `é` in byte string literal"},
                    Rejection{"br\"é\"", "line 1, column 4: non-ASCII character `é` in byte string literal"},
                    Rejection{"b'ab'", "line 1, column 1: byte literal holds more than one character"},
                    Rejection{"b''", "line 1, column 1: empty byte literal"},
                    Rejection{"b'", "line 1, column 1: unterminated byte literal"}));

INSTANTIATE_TEST_SUITE_P(
    Escapes, RejectionTest,
    testing::Values(Rejection{"\"\\q\"", "line 1, column 2: invalid escape `\\q`"},
                    Rejection{"'\\é'", "line 1, column 2: invalid escape `\\é`"},
                    Rejection{"'\\\n'", "line 1, column 2: invalid escape `\\U+000A`"},
                    Rejection{"'\\x80'", "line 1, column 2: out of range hex escape `\\x80`: must be at most \\x7F"},
                    Rejection{"\"\\x4\"", "line 1, column 2: invalid hex escape: `\\x` takes two hex digits"},
                    Rejection{"\"\\u{D800}\"",
                              "line 1, column 2: invalid unicode escape `\\u{D800}`: not a Unicode scalar value"},
                    Rejection{"\"\\u{110000}\"",
                              "line 1, column 2: invalid unicode escape `\\u{110000}`: not a Unicode scalar value"},
                    Rejection{"\"\\u{1234567}\"", "line 1, column 2: invalid unicode escape: more than 6 digits"},
                    Rejection{"\"\\u{}\"", "line 1, column 2: invalid unicode escape"},
                    Rejection{"\"\\u{_1}\"", "line 1, column 2: invalid unicode escape"},
                    Rejection{"\"\\u{12\"", "line 1, column 2: invalid unicode escape"},
                    Rejection{"\"\\u1234\"", "line 1, column 2: invalid unicode escape: expected `{`"},
                    Rejection{"b\"\\u{41}\"", "line 1, column 3: unicode escape in byte literal"},
                    Rejection{"b'\\u{41}'", "line 1, column 3: unicode escape in byte literal"},
                    Rejection{"c\"\\0\"", "line 1, column 3: NUL in C string literal"},
                    Rejection{"c\"\\x00\"", "line 1, column 3: NUL in C string literal"},
                    Rejection{"c\"\\u{0}\"", "line 1, column 3: NUL in C string literal"}));

// `_`, `self`, `super`, `crate` and `Self` have no raw form, unlike other keywords such as `r#fn`.
// An underscore is not a digit, so `0b_u8` has none after its prefix. A digit too large for the
// base is reported at its own place: the `2` of `0b102` is in column 5.
INSTANTIATE_TEST_SUITE_P(IdentifiersAndNumbers, RejectionTest,
                         testing::Values(Rejection{"r#_", "line 1, column 1: `r#_` cannot be a raw identifier"},
                                         Rejection{"x r#self", "line 1, column 3: `r#self` cannot be a raw identifier"},
                                         Rejection{"r#super", "line 1, column 1: `r#super` cannot be a raw identifier"},
                                         Rejection{"r#crate", "line 1, column 1: `r#crate` cannot be a raw identifier"},
                                         Rejection{"r#Self", "line 1, column 1: `r#Self` cannot be a raw identifier"},
                                         Rejection{"'r#_", "line 1, column 1: `'r#_` cannot be a raw lifetime"},
                                         Rejection{"'r#", "line 1, column 1: `#` right after a lifetime"},
                                         Rejection{"'r# a", "line 1, column 1: `#` right after a lifetime"},
                                         Rejection{"'prefix#lt", "line 1, column 1: `#` right after a lifetime"},
                                         Rejection{"0x", "line 1, column 1: no digits after the integer base prefix"},
                                         Rejection{"0b_u8",
                                                   "line 1, column 1: no digits after the integer base prefix"},
                                         Rejection{"0xg", "line 1, column 1: no digits after the integer base prefix"},
                                         Rejection{"0b102", "line 1, column 5: invalid digit `2` in base 2 literal"},
                                         Rejection{"0o8", "line 1, column 3: invalid digit `8` in base 8 literal"}));

// Raw NULs cannot sit in a C string literal above, so check them directly.
TEST(LexerTest, RejectsRawNulInCStrings) {
  // The explicit length of 5 bytes is what carries the NUL and the closing quote into the view;
  // without it the view would stop at the NUL and the literal would look unterminated.
  for (std::string_view input : {std::string_view("c\"a\0\"", 5), std::string_view("cr\"\0\"", 5)}) {
    TokenArray tokens;
    std::string error;
    EXPECT_FALSE(lex(input, tokens, error));
    // Checks the wording but not the position, because the NUL stands at a different column in the
    // two inputs.
    EXPECT_NE(error.find("NUL in C string literal"), std::string::npos) << error;
  }
  // A NUL is fine in other strings.
  EXPECT_EQ(render(std::string_view("\"\0\" r\"\0\"", 8)), std::string("Str(\"\0\") Str/raw(r\"\0\")", 22));
}

// A raw literal's delimiter is at most 255 `#` on each side, for every
// raw literal kind and wherever it stands (a macro body is lexed like code).
TEST(LexerTest, RawLiteralDelimitersStopAt255Hashes) {
  // `name` is the wording used in error messages and `id` the token kind as `render` prints it.
  struct Kind {
    const char* prefix;
    const char* name;
    const char* id;
  };
  for (const Kind& kind : {Kind{"r", "string literal", "Str"}, Kind{"br", "byte string literal", "ByteStr"},
                           Kind{"cr", "C string literal", "CStr"}}) {
    // 255 is the last accepted count and 256 the first refused one. The far larger count checks
    // that the message gives the full number.
    for (size_t hashes : {size_t{254}, size_t{255}, size_t{256}, size_t{100000}}) {
      const std::string fence(hashes, '#');
      const std::string literal = kind.prefix + fence + "\"x\"" + fence;
      // The literal in code, and in a macro body on the next line.
      struct Place {
        // `where` is the position of the literal once `before` stands in front of it: `let s = `
        // is 8 characters, giving column 9, and the second line of the macro starts with 4
        // characters, giving column 5.
        std::string before, after;
        const char* where;
      };
      for (const Place& place :
           {Place{"let s = ", ";", "line 1, column 9"}, Place{"m! {\n  a ", " }", "line 2, column 5"}}) {
        const std::string got = render(place.before + literal + place.after);
        // On success other tokens surround the literal, so its rendering is searched for. On
        // failure the message replaces the whole rendering, so it can be compared in full.
        if (hashes <= 255) {
          EXPECT_NE(got.find(std::string(kind.id) + "/raw(" + literal + ")"), std::string::npos)
              << kind.prefix << " with " << hashes << " `#`";
        } else {
          EXPECT_EQ(got, std::string("error: ") + place.where + ": raw " + kind.name + " delimited by " +
                             std::to_string(hashes) + " `#`: at most 255 are allowed");
        }
      }
    }
  }
  // Unterminated: too many `#` is what is wrong first; within the limit the
  // literal is unterminated.
  EXPECT_EQ(render("r" + std::string(300, '#') + "\"x\""),
            "error: line 1, column 1: raw string literal delimited by 300 `#`: at most 255 are allowed");
  // The opening run is exactly at the limit and the closing run one short of it, so the count is
  // accepted and the missing end is what gets reported.
  EXPECT_EQ(render("br" + std::string(255, '#') + "\"x\"" + std::string(254, '#')),
            "error: line 1, column 1: unterminated raw byte string literal");
}

// Next to the limit: what is not one raw literal of at most 255 `#`.
INSTANTIATE_TEST_SUITE_P(RawDelimiterNeighbours, TokenTest,
                         testing::Values(
                             // A closing run longer than the opening one ends the literal at the
                             // opening run's length; the rest are `#` tokens.
                             Case{"r#\"a\"## x", "Str/raw(r#\"a\"#) Pound Ident(x)"},
                             Case{"br\"a\"# x", "ByteStr/raw(br\"a\") Pound Ident(x)"},
                             // A quote followed by fewer `#` than opened does not close it.
                             Case{"r##\"a\"#b\"## x", "Str/raw(r##\"a\"#b\"##) Ident(x)"},
                             // Raw identifiers and lifetimes beside `#`.
                             Case{"r#a#b", "Ident/raw(r#a) Pound Ident(b)"}, Case{"#r#a", "Pound Ident/raw(r#a)"},
                             Case{"'r#a #x", "Lifetime/raw('r#a) Pound Ident(x)"}));

// The link must work in both directions, from opener to closer and back, and for nested and
// neighbouring pairs of different kinds.
TEST(LexerTest, DelimitersPointAtTheirPartners) {
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex("f(a[b]{c})", tokens, error)) << error;
  // f ( a [ b ] { c } ) Eof
  ASSERT_EQ(tokens.size(), 11u);
  // Token indices, not byte offsets: `f` is 0, `(` is 1, and the final `)` is 9.
  const std::vector<std::pair<TokenIndex, TokenIndex>> pairs = {{1, 9}, {3, 5}, {6, 8}};
  for (auto [open, close] : pairs) {
    EXPECT_EQ(tokens.partner(open), close);
    EXPECT_EQ(tokens.partner(close), open);
  }
}

// A token keeps a 16-bit length and a delimiter a 24-bit distance to its
// partner; longer ones are kept to one side of the array. Both sides of
// each limit read back the same.
TEST(LexerTest, LongTokensAndFarPartners) {
  // The identifier has exactly this many bytes, the string two more for its quotes and the doc
  // comment four more for `/// `. At 65534 the identifier still fits in 16 bits while the string,
  // at 65536, does not, so short and long tokens are mixed in one array.
  for (size_t size : {size_t{65534}, size_t{65535}, size_t{65536}, size_t{200000}}) {
    const std::string ident(size, 'x');
    const std::string str = "\"" + std::string(size, 'y') + "\"";
    const std::string text = ident + " " + str + " /// " + std::string(size, 'z') + "\n" + ident + ";";
    TokenArray tokens;
    std::string error;
    ASSERT_TRUE(lex(text, tokens, error)) << error;
    // Identifier, string, doc comment, identifier, semicolon and Eof.
    ASSERT_EQ(tokens.size(), 6u);
    EXPECT_EQ(tokens.text_of(text, 0), ident);
    EXPECT_EQ(tokens.text_of(text, 1), str);
    // The doc comment ends before its line feed. What follows it is that line feed, the identifier
    // and the semicolon, hence the identifier's size plus 2.
    EXPECT_EQ(tokens.end_of(2), text.size() - ident.size() - 2);
    EXPECT_EQ(tokens.text_of(text, 3), ident);
    EXPECT_EQ(tokens.text_of(text, 4), ";");
  }
  // `((,,,...))`: the inner pair just within the inline distance, the outer
  // one past it.
  const size_t commas = (size_t{1} << 24) - 3;
  // With 16777213 commas the inner pair is 16777214 tokens apart, within the largest 24-bit value
  // of 16777215, and the outer pair 16777216 apart, just over it.
  const std::string text = "((" + std::string(commas, ',') + "))";
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(text, tokens, error)) << error;
  // Indices 0 and 1 are the openers, the commas follow from 2, and the two closers come last, so
  // the outer closer has index `commas + 3`.
  const auto last = static_cast<TokenIndex>(commas + 3);
  EXPECT_EQ(tokens.partner(0), last);
  EXPECT_EQ(tokens.partner(last), 0u);
  EXPECT_EQ(tokens.partner(1), last - 1);
  EXPECT_EQ(tokens.partner(last - 1), 1u);
  EXPECT_EQ(tokens.end_of(last), text.size());
}

// Even an empty text gives one token. Code that walks the array can therefore count on an end
// marker.
TEST(LexerTest, EndsWithEofAtTextSize) {
  for (std::string_view input : {"", "  ", "fn x", "// only a comment"}) {
    TokenArray tokens;
    std::string error;
    ASSERT_TRUE(lex(input, tokens, error)) << error;
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().kind, TokenKind::Eof);
    EXPECT_EQ(tokens.back().start, input.size());
    // Eof has no length: its start and its end are both the size of the text, also when spaces or
    // a comment come before it.
    EXPECT_EQ(tokens.end_of(static_cast<TokenIndex>(tokens.size() - 1)), input.size());
  }
}

// The 100000 openers take indices 0 to 99999, so the outermost pair is 0 and 199999 and the
// innermost is 99999 and 100000. A lexer that called itself once per level would risk running out
// of stack here.
TEST(LexerTest, DeepNestingNeedsNoRecursion) {
  const std::string input = std::string(100000, '(') + std::string(100000, ')');
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(input, tokens, error)) << error;
  EXPECT_EQ(tokens.partner(0), 199999u);
  EXPECT_EQ(tokens.partner(99999), 100000u);
}

TEST(LexerTest, TokensCarryTheirLines) {
  const std::string_view text = "let s = \"a\nb\";\r\n/** doc\n */\nfn\rx";
  TokenArray tokens;
  std::string error;
  ASSERT_TRUE(lex(text, tokens, error)) << error;
  LineTable lines;
  lines.build(text);
  // let s = "a\nb" ; /** */ fn x Eof
  ASSERT_EQ(tokens.size(), 9u);
  EXPECT_EQ(tokens[3].kind, TokenKind::Str);
  EXPECT_EQ(lines.line_of(tokens[3].start), 1u);
  // `end_of` is one past the token, so the byte before it is the last one that belongs to the
  // token. Asking for the end itself could give the line after.
  EXPECT_EQ(lines.line_of(tokens.end_of(3) - 1), 2u);
  EXPECT_EQ(lines.line_of(tokens[4].start), 2u);
  EXPECT_EQ(tokens[5].kind, TokenKind::DocOuter);
  EXPECT_EQ(tokens.text_of(text, 5), "/** doc\n */");
  EXPECT_EQ(lines.line_of(tokens[5].start), 3u);
  EXPECT_EQ(lines.line_of(tokens.end_of(5) - 1), 4u);
  // A lone CR ends no line.
  EXPECT_EQ(lines.line_of(tokens[6].start), 5u);
  EXPECT_EQ(lines.line_of(tokens[7].start), 5u);
}

// How many of the pages of [data, data + bytes) are backed by memory.
size_t resident_pages(const void* data, size_t bytes) {
  // `mincore` wants an address on a page boundary, so the start is rounded down and the page count
  // up. With 4096-byte pages, 5000 bytes at address 4100 start from 4096 and cover 2 pages.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) / page * page;
  const size_t count = (reinterpret_cast<uintptr_t>(data) + bytes - first + page - 1) / page;
  std::vector<unsigned char> in(count);
  // A failed call gives a value that no real page count equals, so the comparison in the test
  // fails instead of passing by chance.
  if (mincore(reinterpret_cast<void*>(first), count * page, in.data()) != 0) return SIZE_MAX;
  // The lowest bit of each entry tells whether the page is in memory; the other bits are ignored.
  return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

// The token storage grows without losing what it holds, and after a large
// text it keeps the pages of its first part for the next text but gives
// back the rest.
TEST(TokenStoreTest, GrowsInPlaceOfCopyingAndGivesBackAllButTheKeptPart) {
  TokenStore store;
  store.resize(100);
  // Gives every token its own index as its start, so lost or shifted contents show up after the
  // growth.
  for (uint32_t i = 0; i < 100; ++i) store[i] = Token(TokenKind::Ident, 0, i, 1);
  store.resize(1 << 20);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(store[i].start, i);

  // Writes the whole store, since memory that was reserved but not touched need not be resident
  // and the counts below would then say nothing about `release`.
  for (uint32_t i = 0; i < store.size(); ++i) store[i] = Token(TokenKind::Comma, 0, i, 1);
  // Taken after the last `resize`, as growing may move the storage. The later check expects
  // `release` to leave the address alone.
  const Token* data = store.data();
  const size_t written = store.size() * sizeof(Token);
  const size_t keep = size_t{1} << 20;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // An exact match needs storage that starts on a page boundary; otherwise the range would touch
  // one page more. It is an assertion because the counts after `release` mean little unless all
  // pages were resident before.
  ASSERT_EQ(resident_pages(data, written), written / page);
  // The argument is in bytes, not tokens. The store becomes empty, yet the pages of the first
  // mebibyte stay for reuse.
  store.release(keep);
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.data(), data);
  EXPECT_EQ(resident_pages(data, keep), keep / page);
  // The cast makes the offset count bytes; added to a `Token` pointer, `keep` would be a number of
  // tokens.
  EXPECT_EQ(resident_pages(reinterpret_cast<const char*>(data) + keep, written - keep), 0u);

  // A text lexed into an array that gave back memory is whole again.
  TokenArray tokens;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "a, ";
  std::string error;
  ASSERT_TRUE(lex(text, tokens, error)) << error;
  // Drops the tokens of the first run, so the second run has to write again into pages that were
  // handed back.
  tokens.release(keep);
  ASSERT_TRUE(lex(text, tokens, error)) << error;
  // 200000 names, as many commas, and Eof. The last comma has index 399999 and is followed by one
  // space, which puts it 2 bytes before the end of the text.
  ASSERT_EQ(tokens.size(), 400001u);
  EXPECT_EQ(tokens[399999].kind, TokenKind::Comma);
  EXPECT_EQ(tokens[399999].start, text.size() - 2);
}

}  // namespace
// The line table the lexer records while lexing `text` equals the one built
// by a separate pass.
static void expect_recorded_line_starts(std::string_view text) {
  TokenArray tokens;
  std::string error;
  LineTable recorded;
  LineTable built;
  built.build(text);
  // The optional last argument makes the lexer record line starts as it goes. An assertion that
  // fails here leaves this helper only, so a caller's loop goes on to its next text.
  ASSERT_TRUE(lex(text, tokens, error, &recorded)) << text << ": " << error;
  // Compares the number of entries as well as their values, so a line recorded twice or missed at
  // the end of the text is noticed.
  EXPECT_TRUE(std::ranges::equal(recorded.starts(), built.starts())) << text;
}

// The line table the lexer records while lexing equals the one built by a
// separate pass, whatever construct the line feeds stand in.
TEST(LexerLineTableTest, RecordsEveryLineFeed) {
  // The rows put line feeds into each construct with a scanning path of its own, including both
  // sides of a comment's end. The escaped `\n` in a character literal is a backslash and a letter,
  // and must add no line.
  for (std::string_view text : {
           "",
           "fn f() {}",
           "a\nb\r\nc\n",
           "\n\n  \n",
           "x // comment\ny",
           "/// doc\n//! inner\nfn f() {}\n",
           "/* one\n /* nested\n */ two\n */ x",
           "/** doc\n block */\n/*! inner\n */",
           "let s = \"two\nlines\\\n  continued\";\n",
           "r#\"raw\n\"\"# br\"b\nx\" b\"y\nz\" c\"c\ns\" cr\"d\ne\" rx bx cx",
           "'a' 'b \n'\\n' b'\\n'",
           "fn f() {\r\n    g(\"\r\n\");\r\n}\r\n",
       }) {
    expect_recorded_line_starts(text);
  }
}

// Keywords are found by a perfect hash and one 8-byte compare: each one is
// found wherever it stands (also in the last bytes of the text, where fewer
// than eight remain), and a name one byte away from it is an identifier.
TEST(LexerTest, TellsEveryKeywordFromNearbyNames) {
  struct Keyword {
    std::string_view text;
    TokenKind kind;
  };
  // Takes just the keyword entries of the token table, so a new keyword is tested without a change
  // here.
  constexpr Keyword keywords[] = {
#define RSCAN_KEYWORD(name, spelling) {spelling, TokenKind::name},
#include "syntax/token_kinds.def"
  };
  for (const Keyword& k : keywords) {
    const std::string word(k.text);
    // The word stands at the very end of the text, then with two bytes after it, then in the
    // middle with at least eight bytes following, which covers both a short and a full 8-byte
    // read.
    for (const std::string& text : {word, word + " x", "x " + word + "        "}) {
      TokenArray tokens;
      std::string error;
      ASSERT_TRUE(lex(text, tokens, error)) << text;
      // In the third text the word is the second token, recognised by the leading `x`. This holds
      // as long as no keyword begins with `x`.
      const Token& t = tokens[text[0] == 'x' ? 1 : 0];
      EXPECT_EQ(t.kind, k.kind) << text;
    }
    std::string changed_last = word;
    // The replacement differs from the letter it replaces, so a word ending in `z` gets `y`; the
    // first letter is treated alike with `q` and `j`. Without the choice the word could come out
    // unchanged and still be a keyword.
    changed_last.back() = changed_last.back() == 'z' ? 'y' : 'z';
    std::string changed_first = word;
    changed_first.front() = changed_first.front() == 'q' ? 'j' : 'q';
    // Names that are longer, or equally long with one byte changed, at the front and at the back.
    // A new keyword that is one such change away from another would make this test fail.
    for (const std::string& name :
         {word + "x", word.substr(0, word.size() - 1) + "_", changed_last, changed_first, "x" + word, word + "_"}) {
      // The same name ends the text once and is followed by eight spaces once, so neither way of
      // reading the last bytes may mistake it for a keyword.
      for (const std::string& text : {name, name + "        "}) {
        TokenArray tokens;
        std::string error;
        ASSERT_TRUE(lex(text, tokens, error)) << text;
        EXPECT_TRUE(tokens[0].kind == TokenKind::Ident || tokens[0].kind == TokenKind::Underscore) << text;
      }
    }
  }
}

// Block comments are scanned for `*/` and `/*` a block at a time: the pair
// is found at every offset, also split across two blocks, and a lone `*` or
// `/` (or `*` `/` apart) neither ends nor opens one.
TEST(LexerTest, FindsBlockCommentEndsAtEveryOffset) {
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string a(pad, 'a');
    // A run of up to 18 equal characters, stars for even offsets and slashes for odd ones. It
    // holds no pair itself, and the spaces placed around it keep it from forming one with its
    // neighbours.
    const std::string stray(pad % 19, pad % 2 == 0 ? '*' : '/');
    EXPECT_EQ(render("/*" + a + "*/x"), "Ident(x)") << pad;
    EXPECT_EQ(render("/* " + stray + " * / " + a + " */x"), "Ident(x)") << pad;
    EXPECT_EQ(render("/* " + a + "/* " + stray + " */ y */x"), "Ident(x)") << pad;
    const std::string doc = "/** " + a + "/* " + a + " */" + a + " */";
    EXPECT_EQ(render(doc + "x"), "DocOuter(" + doc + ") Ident(x)") << pad;
    EXPECT_EQ(render("/* " + a + "/* " + stray + " */ * /" + a), "error: line 1, column 1: unterminated block comment")
        << pad;
  }
}

// A line comment's end is found sixteen bytes at a time: its line feed,
// and in a doc comment a carriage return, at every offset of a block; only
// a carriage return right before the line feed belongs in a doc comment.
TEST(LexerTest, FindsLineCommentEndsAtEveryOffset) {
  // Forty offsets move the end of the comment through more than two blocks of sixteen bytes.
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string a(pad, 'a');
    EXPECT_EQ(render("/// " + a + "\r\nx"), "DocOuter(/// " + a + "\r) Ident(x)") << pad;
    EXPECT_EQ(render("//! " + a + "\nx"), "DocInner(//! " + a + ") Ident(x)") << pad;
    // An ordinary comment may hold a bare carriage return, which does not end it: `b` is still
    // part of the comment and `x` is the first token.
    EXPECT_EQ(render("// " + a + "\rb\nx"), "Ident(x)") << pad;
    // `/// ` fills columns 1 to 4 and the padding the next `pad`, so the carriage return is in
    // column `pad + 5`.
    EXPECT_EQ(render("/// " + a + "\rb\nx"),
              "error: line 1, column " + std::to_string(pad + 5) + ": bare carriage return in doc comment")
        << pad;
    EXPECT_EQ(render("/// " + a + "\r"),
              "error: line 1, column " + std::to_string(pad + 5) + ": bare carriage return in doc comment")
        << pad;
  }
}

// Long bodies are scanned sixteen bytes at a time: line feeds at every
// offset of a block, right before and after the byte that ends a run.
TEST(LexerLineTableTest, RecordsLineFeedsInLongLiteralsAndComments) {
  for (size_t pad = 0; pad < 40; ++pad) {
    const std::string a(pad, 'a');
    // Repeats after 17 steps where the first padding runs to 39, so the distances between line
    // feeds vary along with their offsets.
    const std::string b(pad % 17, 'b');
    // Line feeds standing alone, in a pair and after a carriage return, and one as the last byte,
    // directly before whatever ends the literal or comment.
    const std::string body = a + "\n" + b + "\n\n" + a + "\r\n" + b + "\n";
    // Some texts add near misses of an end: in the raw string a quote without its `#`, and in the
    // block comment a star and a slash with a line feed between them. Stopping at either would
    // lose the line feeds that follow or make the text fail to lex.
    for (const std::string& text : {
             "s = \"" + body + "\\\n" + b + "\\t" + a + "\";\n",
             "s = b\"" + body + "\\x41\n\";\n",
             "s = c\"" + body + "\";\n",
             "s = r#\"" + body + "\"\\" + b + "\n\"#;\n",
             "s = br\"" + body + "\";\n",
             "/*" + body + "*" + b + "\n/" + a + "/* " + body + "*/\n*/\nx",
             "/**" + body + "*/\n" + a,
         }) {
      expect_recorded_line_starts(text);
    }
  }
}

}  // namespace rscan::syntax
