// Patterns.
//
// A pattern that starts with a name is a binding unless the name is followed
// by `::`, `!`, `(`, `{` or a range operator; then the name heads a path.
#include "syntax/parser_internal.h"

namespace rscan::syntax {

namespace {
// Parses patterns by recursive descent, advancing `pos_` and returning a list of nodes for what
// has to be kept: paths, const blocks, attributes and unparsed spans. Bindings, literals and
// wildcards yield no node of their own. parse_pat_multi splits alternatives at `|` and hands each
// to parse_pat_single, which picks a form from at most two tokens of lookahead and goes back to
// parse_pat_multi for tuple, slice and field contents. A range with a bound left out is reported
// upward through `missing_bound`, which slices turn into an error.
bool is_range_op(TokenKind k) {
  return k == TokenKind::DotDot || k == TokenKind::DotDotEq || k == TokenKind::DotDotDot;
}
}  // namespace

// PatternNoTopAlt: one pattern without a top-level `|`. Sets
// `*missing_bound` when the pattern is a range with one bound left out.
List Parser::parse_pat_single(bool* missing_bound) {
  // Nested patterns come back through here at each level, so this one check bounds the recursion
  // for tuples, slices, fields and references alike.
  check_depth();
  if (missing_bound) *missing_bound = false;
  TokenIndex start = pos_;
  TokenKind k = peek();
  TokenKind k1 = peek(1);
  List out;
  // `Shl` counts as a path start because `<<` opens two qualified paths at once, as in `<<A as
  // B>::C as D>::E`.
  bool path_head = (k == TokenKind::Ident && (k1 == TokenKind::ColonColon || k1 == TokenKind::Not ||
                                              k1 == TokenKind::LBrace || k1 == TokenKind::LParen || is_range_op(k1))) ||
                   (k == TokenKind::KwSelfValue && k1 == TokenKind::ColonColon) || k == TokenKind::ColonColon ||
                   k == TokenKind::Lt || k == TokenKind::Shl || k == TokenKind::KwSelfType || k == TokenKind::KwSuper ||
                   k == TokenKind::KwCrate;
  if (path_head) {
    bool qualified = false;
    List path = parse_qpath(true, &qualified);
    // For an unqualified path the list holds just the path node, so `path.tail` is that node.
    if (!qualified && at(TokenKind::Not) && !path_has_generic_args(path.tail)) {
      // MacroInvocation in pattern position.
      ++pos_;
      skip_group();
      return path;
    }
    out.append(path);
    if (at(TokenKind::LBrace)) {
      out.append(parse_pat_struct_body());
    } else if (at(TokenKind::LParen)) {
      out.append(parse_pat_tuple_elems());
    } else if (is_range_op(peek())) {
      // Only `..` may lack its end: `A..` sets the flag, while `A..=` and `A...` fail.
      bool closed = !at(TokenKind::DotDot);
      ++pos_;
      bool present = false;
      out.append(parse_pat_range_bound(&present));
      if (!present) {
        if (closed) fail_expected("a range end");
        if (missing_bound) *missing_bound = true;
      }
    }
    return out;
  }
  switch (k) {
    case TokenKind::Underscore:
      ++pos_;
      return out;
    case TokenKind::KwBox: {
      ++pos_;
      // Parsed to check the syntax and find the end; the nodes are dropped, and one unparsed node
      // covers the pattern from `box` on.
      parse_pat_single();
      out.add(unparsed(start, pos_ - 1));
      return out;
    }
    case TokenKind::KwRef:
    case TokenKind::KwMut:
    case TokenKind::KwSelfValue:
    case TokenKind::Ident: {
      // IdentifierPattern: `ref`? `mut`? (identifier | `self`) (`@` PatternNoTopAlt)?
      eat(TokenKind::KwRef);
      eat(TokenKind::KwMut);
      if (!at(TokenKind::Ident) && !at(TokenKind::KwSelfValue)) fail_expected("an identifier");
      ++pos_;
      // A single pattern, so in `x @ A | B` the name binds `A` alone and the `|` is left to
      // parse_pat_multi.
      if (eat(TokenKind::At)) out.append(parse_pat_single());
      return out;
    }
    case TokenKind::And:
    case TokenKind::AndAnd:
      eat_and();
      eat(TokenKind::KwMut);
      out.append(parse_pat_single());
      return out;
    case TokenKind::LParen:
      return parse_pat_tuple_elems();
    case TokenKind::LBracket:
      // SlicePattern: a range with a missing bound must be parenthesized.
      return comma_group(TokenKind::LBracket, [&] {
        bool missing = false;
        // Kept because `pos_` is past the element by the time the error is raised.
        TokenIndex elem = pos_;
        // `[0.., x]` sets the flag and fails; `[(0..), x]` passes, since the tuple elements are
        // parsed without a flag.
        List parts = parse_pat_multi(&missing);
        if (missing) fail_at(elem, "range pattern with a missing bound must be parenthesized here");
        return parts;
      });
    case TokenKind::DotDot:
    case TokenKind::DotDotEq: {
      bool closed = k == TokenKind::DotDotEq;
      ++pos_;
      bool present = false;
      out.append(parse_pat_range_bound(&present));
      // With no bound after it, `..` is a rest pattern and leaves the flag clear; `..5` is a range
      // without a start and sets it.
      if (present) {
        if (missing_bound) *missing_bound = true;
      } else if (closed) {
        fail_expected("a range end");
      }
      return out;
    }
    default:
      break;
  }
  if (at_lit() || k == TokenKind::KwConst || k == TokenKind::Minus) {
    // LiteralPattern or RangePattern starting with a literal or const block.
    bool present = false;
    out.append(parse_pat_range_bound(&present));
    if (!present) fail_expected("a pattern");
    if (is_range_op(peek())) {
      bool closed = !at(TokenKind::DotDot);
      ++pos_;
      out.append(parse_pat_range_bound(&present));
      if (!present) {
        if (closed) fail_expected("a range end");
        if (missing_bound) *missing_bound = true;
      }
    }
    return out;
  }
  fail_expected("a pattern");
}

// Pattern: `|`? PatternNoTopAlt (`|` PatternNoTopAlt)*
List Parser::parse_pat_multi(bool* missing_bound) {
  if (at(TokenKind::Or)) ++pos_;
  List out = parse_pat_single(missing_bound);
  while (at(TokenKind::Or)) {
    ++pos_;
    // Alternatives clear the flag and later ones are parsed without it, so `0..` reports a missing
    // bound but `0.. | 5` does not.
    if (missing_bound) *missing_bound = false;
    out.append(parse_pat_single());
  }
  return out;
}

// RangePatternBound: `-`? literal | PathExpression | ConstBlock; absent
// before `|`, `=`, `=>`, `:`, `,`, `;`, `if` or the end of the group.
List Parser::parse_pat_range_bound(bool* present) {
  *present = false;
  TokenKind k = peek();
  if (k == TokenKind::Eof || k == TokenKind::Or || k == TokenKind::OrOr || k == TokenKind::Eq ||
      k == TokenKind::FatArrow || k == TokenKind::Colon || k == TokenKind::Comma || k == TokenKind::Semi ||
      k == TokenKind::KwIf) {
    return {};
  }
  *present = true;
  if (at_lit()) {
    // at_lit accepts a minus only directly before a number, so `-1` takes two tokens and `1` takes
    // one.
    if (at(TokenKind::Minus)) ++pos_;
    ++pos_;
    return {};
  }
  if (k == TokenKind::Ident || k == TokenKind::ColonColon || k == TokenKind::Lt || k == TokenKind::Shl ||
      k == TokenKind::KwSelfValue || k == TokenKind::KwSelfType || k == TokenKind::KwSuper || k == TokenKind::KwCrate) {
    bool qualified = false;
    // Expression style: generic arguments need `::<`, so a bare `<` after the name is not taken as
    // their start.
    return parse_qpath(true, &qualified);
  }
  if (k == TokenKind::KwConst) {
    ++pos_;
    return parse_block_group();
  }
  fail_expected("a literal, path or const block");
}

// StructPatternElements: `{` (FieldPattern (`,` FieldPattern)* (`,` OuterAttribute* `..`)?)? `}`
List Parser::parse_pat_struct_body() {
  List out;
  GroupScope scope = enter_group(TokenKind::LBrace);
  while (!at_end()) {
    // Taken before the attributes, so the unparsed span of a `box` field includes them.
    TokenIndex field_start = pos_;
    out.append(parse_outer_attrs());
    if (at(TokenKind::DotDot)) {
      ++pos_;
      // Not even a comma may follow: `{ a, .. }` ends here, `{ .., }` fails.
      if (!at_end()) fail_expected("`}` after `..`");
      break;
    }
    bool boxed = eat(TokenKind::KwBox);
    bool by_ref = eat(TokenKind::KwRef);
    bool mut = eat(TokenKind::KwMut);
    bool modified = boxed || by_ref || mut;
    bool index = at(TokenKind::Int);
    // A tuple index cannot be bound by shorthand, so `ref 0` is refused.
    if (!(at(TokenKind::Ident) || (!modified && index))) fail_expected("a field name");
    if (index) {
      expect_tuple_index();
    } else {
      ++pos_;
    }
    // An index must have a colon. A name may have one unless modified: `x: p` parses `p`, `x`
    // alone is shorthand, and in `ref x: p` the colon is left for the comma check to reject.
    if (index ? (expect_colon(), true) : !modified && eat_colon()) {
      out.append(parse_pat_multi());
    } else if (boxed) {
      out.add(unparsed(field_start, pos_ - 1));
    }
    if (at_end()) break;
    expect(TokenKind::Comma);
  }
  leave_group(scope);
  return out;
}

// TupleElements: `(` (Pattern (`,` Pattern)* `,`?)? `)`; `..` is a rest pattern.
List Parser::parse_pat_tuple_elems() {
  return comma_group(TokenKind::LParen, [&] { return parse_pat_multi(); });
}

}  // namespace rscan::syntax
