// Expressions, blocks and statements.
//
// Binary operators are parsed by precedence climbing over one table; a left
// operand grows in a loop, so `a + b + ...` and `x.f().g()...` need no stack
// per link. Every expression yields its attributes first, then its parts in
// source order.
#include <array>
#include <initializer_list>

#include "syntax/parser_internal.h"

namespace rscan::syntax {

namespace {

// Binding strength of binary operators, weakest first.
enum Prec : int {
  kMin = 0,
  kAssign,
  kRange,
  kOr,
  kAnd,
  kLet,
  kCompare,
  kBitOr,
  kBitXor,
  kBitAnd,
  kShift,
  kSum,
  kProduct,
  kCast,
};

// What a parsed operand is, where the grammar cares.
enum Shape : uint8_t { kOther, kRangeShape, kCompareShape };

// The precedence of each token kind as an operator after an operand:
// binary operators, `=` and the compound assignments, the ranges and `as`;
// kMin for every other kind. One lookup tells the operator loop whether to
// go on, where most operands are followed by no operator at all.
constexpr std::array<uint8_t, 256> kOperatorPrecedence = [] {
  std::array<uint8_t, 256> t{};
  const auto set = [&](std::initializer_list<TokenKind> kinds, Prec prec) {
    for (TokenKind k : kinds) t[static_cast<size_t>(k)] = static_cast<uint8_t>(prec);
  };
  set({TokenKind::Eq, TokenKind::PlusEq, TokenKind::MinusEq, TokenKind::StarEq, TokenKind::SlashEq,
       TokenKind::PercentEq, TokenKind::CaretEq, TokenKind::AndEq, TokenKind::OrEq, TokenKind::ShlEq,
       TokenKind::ShrEq},
      kAssign);
  set({TokenKind::DotDot, TokenKind::DotDotEq, TokenKind::DotDotDot}, kRange);
  set({TokenKind::OrOr}, kOr);
  set({TokenKind::AndAnd}, kAnd);
  set({TokenKind::EqEq, TokenKind::Ne, TokenKind::Lt, TokenKind::Le, TokenKind::Gt, TokenKind::Ge}, kCompare);
  set({TokenKind::Or}, kBitOr);
  set({TokenKind::Caret}, kBitXor);
  set({TokenKind::And}, kBitAnd);
  set({TokenKind::Shl, TokenKind::Shr}, kShift);
  set({TokenKind::Plus, TokenKind::Minus}, kSum);
  set({TokenKind::Star, TokenKind::Slash, TokenKind::Percent}, kProduct);
  set({TokenKind::KwAs}, kCast);
  return t;
}();

}  // namespace

// Can the token at the cursor begin an expression? Decides whether `break`,
// `return`, `yield` and a half-open range take an operand.
bool Parser::can_begin_expr() const {
  TokenKind k = peek();
  if (k == TokenKind::Ident || is_keyword(k) || is_literal(k)) return true;
  switch (k) {
    case TokenKind::Underscore:
    case TokenKind::LParen:
    case TokenKind::LBracket:
    case TokenKind::LBrace:
    case TokenKind::Not:
    case TokenKind::Minus:
    case TokenKind::Star:
    case TokenKind::Or:
    case TokenKind::OrOr:
    case TokenKind::And:
    case TokenKind::AndAnd:
    case TokenKind::DotDot:
    case TokenKind::DotDotEq:
    case TokenKind::Lt:
    case TokenKind::Shl:
    case TokenKind::ColonColon:
    case TokenKind::Lifetime:
    case TokenKind::Pound:
    case TokenKind::DocOuter:
      return true;
    default:
      return false;
  }
}

// The commonest operand of all stands alone: one name or literal right
// before `,`, `;` or the end of its group (`f(x, 1)`, `let a = b;`,
// `a + b;`). Takes it into `out` as the full descent would (a name is a
// one-name path, a literal yields nothing) and returns true; otherwise
// takes nothing.
bool Parser::eat_lone_operand(List& out) {
  const TokenKind k1 = peek(1);
  if (k1 != TokenKind::Comma && k1 != TokenKind::Semi && k1 != TokenKind::Eof) return false;
  const TokenKind k = peek();
  if (k == TokenKind::Ident) {
    out.add(name_path(pos_, pos_));
    ++pos_;
    return true;
  }
  if (is_literal(k)) {
    ++pos_;
    return true;
  }
  return false;
}

// Expression: a full expression in which a struct literal may or may not
// start, by `f`.
List Parser::parse_expr(ExprFlags f) {
  if (List lone; eat_lone_operand(lone)) return lone;
  uint8_t shape = kOther;
  List lhs = parse_unary_rest(f, &shape);
  return parse_expr_loop(lhs, f, kMin, &shape);
}

// The operator loop: extends `lhs` with every operator binding at least as
// tightly as `base`.
List Parser::parse_expr_loop(List lhs, ExprFlags f, int base, uint8_t* shape) {
  for (;;) {
    if (*shape == kRangeShape) break;
    const TokenKind k = peek();
    const int prec = kOperatorPrecedence[static_cast<size_t>(k)];
    if (prec == kMin || prec < base) break;
    if (prec == kRange) {
      if (k == TokenKind::DotDotDot) fail_expected("`..` or `..=`");
      bool half_open = k == TokenKind::DotDot;
      ++pos_;
      lhs.append(parse_range_end(f, half_open));
      *shape = kRangeShape;
    } else if (prec == kCast) {
      ++pos_;
      lhs.append(parse_type(false));
      TokenKind next = peek();
      if (next == TokenKind::Dot || next == TokenKind::Question || next == TokenKind::LBracket ||
          next == TokenKind::LParen) {
        fail_at(pos_, "a cast cannot be followed by " + std::string(token_kind_name(next)) + " without parentheses");
      }
      *shape = kOther;
    } else {
      // A binary operator, `=` or a compound assignment.
      if (prec == kCompare && *shape == kCompareShape) fail_at(pos_, "comparison operators cannot be chained");
      ++pos_;
      lhs.append(parse_binary_rhs(f, prec));
      *shape = prec == kCompare ? kCompareShape : kOther;
    }
  }
  return lhs;
}

// The precedence of the operator at the cursor, or kMin when there is none.
int Parser::peek_precedence() const { return kOperatorPrecedence[static_cast<size_t>(peek())]; }

// The right operand of an operator of precedence `prec`: an operand with
// every tighter operator (and, for right-associative assignment, equal ones).
List Parser::parse_binary_rhs(ExprFlags f, int prec) {
  uint8_t shape = kOther;
  List rhs = parse_unary(f, &shape);
  for (;;) {
    int next = peek_precedence();
    if (next > prec || (next == prec && prec == kAssign)) {
      TokenIndex before = pos_;
      rhs = parse_expr_loop(rhs, f, next, &shape);
      if (pos_ == before) break;
    } else {
      break;
    }
  }
  return rhs;
}

// The end of `a..` or `..`: absent when nothing that can begin an
// expression follows (or a `{` where struct literals are not allowed).
List Parser::parse_range_end(ExprFlags f, bool half_open) {
  if (half_open &&
      (!can_begin_expr() || (!f.allow_struct && at(TokenKind::LBrace)) || at(TokenKind::Eq) || at(TokenKind::KwAs))) {
    return {};
  }
  if (!half_open && !can_begin_expr()) fail_expected("an expression after `..=`");
  return parse_binary_rhs(f, kRange);
}

// UnaryExpression: OuterAttribute* (`&` (`raw` (`const`|`mut`) | `mut`)? | `*` | `!` | `-`)* PostfixExpression
List Parser::parse_unary(ExprFlags f, uint8_t* shape) {
  if (List lone; eat_lone_operand(lone)) {
    if (shape) *shape = kOther;
    return lone;
  }
  return parse_unary_rest(f, shape);
}

// The unary expression at the cursor, which is not a lone operand.
List Parser::parse_unary_rest(ExprFlags f, uint8_t* shape) {
  check_depth();
  List out = parse_outer_attrs();
  if (!out.empty() && (at(TokenKind::DotDot) || at(TokenKind::DotDotEq))) {
    fail_at(pos_, "attributes are not allowed on a range expression without a start");
  }
  if (at_and()) {
    eat_borrow_prefix();
    out.append(parse_unary(f, nullptr));
    if (shape) *shape = kOther;
    return out;
  }
  if (at(TokenKind::Star) || at(TokenKind::Not) || at(TokenKind::Minus)) {
    ++pos_;
    out.append(parse_unary(f, nullptr));
    if (shape) *shape = kOther;
    return out;
  }
  bool block_like = false;
  bool is_range = false;
  List e = parse_atom(f, out, &block_like, &is_range);
  if (shape) *shape = is_range ? kRangeShape : kOther;
  if (is_range) return e;
  return parse_postfix(e);
}

// `&`, then `raw const`, `raw mut` or `mut`. Out of parse_unary, whose
// frame every level of nesting repeats.
void Parser::eat_borrow_prefix() {
  eat_and();
  if (at_ident_text("raw") && (peek(1) == TokenKind::KwConst || peek(1) == TokenKind::KwMut)) {
    pos_ += 2;
  } else {
    eat(TokenKind::KwMut);
  }
}

// Postfix operators: calls, method calls, fields, `.await`, indexing, `?`.
List Parser::parse_postfix(List e) {
  for (;;) {
    switch (peek()) {
      case TokenKind::LParen:
        e.append(parse_call_args());
        break;
      case TokenKind::LBracket: {
        GroupScope scope = enter_group(TokenKind::LBracket);
        e.append(parse_expr());
        leave_group(scope);
        break;
      }
      case TokenKind::Question:
        ++pos_;
        break;
      case TokenKind::Dot: {
        ++pos_;
        TokenKind k = peek();
        if (k == TokenKind::Float) {
          // `x.0.1`: the lexer sees the float `0.1`; it is two tuple indices.
          // `x.0.` followed by a member: the float `0.` is an index and a dot.
          std::string_view t = text_of(pos_);
          size_t dot = t.find('.');
          bool ok = dot != std::string_view::npos && is_tuple_index_text(t.substr(0, dot)) &&
                    (dot + 1 == t.size() || is_tuple_index_text(t.substr(dot + 1)));
          if (!ok) fail_at(pos_, "invalid tuple index");
          ++pos_;
          if (dot + 1 == t.size()) {
            // The float ended in its dot: a member must follow.
            TokenKind m = peek();
            if (m != TokenKind::KwAwait && m != TokenKind::Int && m != TokenKind::Ident && m != TokenKind::Float) {
              fail_expected("a field name, tuple index, method or `await`");
            }
            --pos_;
            tok_[pos_].kind = TokenKind::Dot;
            tokens_.set_extent(pos_, tokens_.end_of(pos_) - 1, tokens_.end_of(pos_));
          }
        } else if (k == TokenKind::Int) {
          expect_tuple_index();
        } else if (k == TokenKind::KwAwait) {
          ++pos_;
        } else if (k == TokenKind::Ident) {
          ++pos_;
          bool turbofish = at(TokenKind::ColonColon);
          if (turbofish) e.append(parse_generic_args());
          if (at(TokenKind::LParen)) {
            e.append(parse_call_args());
          } else if (turbofish) {
            fail_expected("`(`");
          }
        } else {
          fail_expected("a field name, tuple index, method or `await`");
        }
        break;
      }
      default:
        return e;
    }
  }
}

// CallParams: `(` (Expression (`,` Expression)* `,`?)? `)`
List Parser::parse_call_args() {
  return comma_group(TokenKind::LParen, [&] { return parse_expr(); });
}

// A block expression's braces at the cursor: inner attributes (where
// `allow_inner`) are appended to `*attrs`, the statements returned.
List Parser::parse_block_expr_body(bool allow_inner, List* attrs) {
  GroupScope scope = enter_group(TokenKind::LBrace);
  if (allow_inner) attrs->append(parse_inner_attrs());
  List stmts = parse_block_statements();
  leave_group(scope);
  return stmts;
}

List Parser::parse_block_group() {
  List attrs;
  List body = parse_block_expr_body(true, &attrs);
  attrs.append(body);
  return group(attrs);
}

// An expression whose body is a block that takes inner attributes:
// attributes (outer, then inner) come before everything else.
static List with_body(List attrs, List head, List inner, List body) {
  attrs.append(inner);
  attrs.append(head);
  attrs.append(body);
  return attrs;
}

// PrimaryExpression. `attrs` are the outer attributes already read.
List Parser::parse_atom(ExprFlags f, List attrs, bool* block_like, bool* is_range) {
  TokenIndex start = pos_;
  TokenKind k = peek();
  TokenKind k1 = peek(1);
  if (is_literal(k)) {
    ++pos_;
    return attrs;
  }
  switch (k) {
    case TokenKind::KwAsync:
      if (k1 == TokenKind::LBrace || (k1 == TokenKind::KwMove && peek(2) == TokenKind::LBrace)) {
        pos_ += k1 == TokenKind::KwMove ? 2 : 1;
        List inner;
        attrs.append(parse_block_expr_body(false, &inner));
        return attrs;
      }
      if (k1 == TokenKind::Or || k1 == TokenKind::OrOr || k1 == TokenKind::KwMove) return parse_closure(attrs, f);
      break;
    case TokenKind::KwTry:
      if (k1 == TokenKind::LBrace) {
        ++pos_;
        List inner;
        attrs.append(parse_block_expr_body(false, &inner));
        *block_like = true;
        return attrs;
      }
      if (k1 == TokenKind::Not || k1 == TokenKind::ColonColon) return parse_path_expr(f, attrs);
      break;
    case TokenKind::Or:
    case TokenKind::OrOr:
    case TokenKind::KwMove:
    case TokenKind::KwStatic:
      return parse_closure(attrs, f);
    case TokenKind::KwFor:
      if (k1 == TokenKind::Lt) return parse_closure(attrs, f);
      *block_like = true;
      return parse_loop_expr(attrs);
    case TokenKind::KwConst:
      if (k1 == TokenKind::LBrace) {
        ++pos_;
        List inner;
        List body = parse_block_expr_body(true, &inner);
        *block_like = true;
        return with_body(attrs, {}, inner, body);
      }
      return parse_closure(attrs, f);
    case TokenKind::Ident:
      if (k1 == TokenKind::Pound && at_ident_text("builtin")) {
        // `builtin # name(...)`, kept unparsed with its attributes.
        pos_ += 2;
        expect(TokenKind::Ident);
        TokenIndex close = skip_group();
        List u;
        u.add(unparsed(attrs.head ? attrs.head->first : start, close));
        return u;
      }
      return parse_path_expr(f, attrs);
    case TokenKind::ColonColon:
    case TokenKind::Lt:
    case TokenKind::Shl:
    case TokenKind::KwSelfValue:
    case TokenKind::KwSelfType:
    case TokenKind::KwSuper:
    case TokenKind::KwCrate:
      return parse_path_expr(f, attrs);
    case TokenKind::LParen:
      // A parenthesized expression or a tuple.
      attrs.append(comma_group(TokenKind::LParen, [&] { return parse_expr(); }));
      return attrs;
    case TokenKind::LBracket: {
      GroupScope scope = enter_group(TokenKind::LBracket);
      if (!at_end()) {
        attrs.append(parse_expr());
        if (eat(TokenKind::Semi)) {
          attrs.append(parse_expr());
        } else {
          if (recovering_ && !at_end()) [[unlikely]] {
            expect(TokenKind::Comma);
            recover_elements(attrs);
          }
          while (!at_end()) {
            expect(TokenKind::Comma);
            if (at_end()) break;
            attrs.append(parse_expr());
          }
        }
      }
      leave_group(scope);
      return attrs;
    }
    case TokenKind::KwBreak: {
      ++pos_;
      if (at(TokenKind::Lifetime)) {
        if (k1 == TokenKind::Lifetime && peek(1) == TokenKind::Colon) {
          fail_at(pos_, "parentheses are required around a labelled loop after `break`");
        }
        ++pos_;
      }
      if (can_begin_expr() && (f.allow_struct || !at(TokenKind::LBrace))) attrs.append(parse_expr(f));
      return attrs;
    }
    case TokenKind::KwContinue:
      ++pos_;
      eat(TokenKind::Lifetime);
      return attrs;
    case TokenKind::KwReturn:
    case TokenKind::KwYield:
      ++pos_;
      if (can_begin_expr()) attrs.append(parse_expr(f));
      return attrs;
    case TokenKind::KwBecome: {
      ++pos_;
      parse_expr(f);
      List u;
      u.add(unparsed(attrs.head ? attrs.head->first : start, pos_ - 1));
      return u;
    }
    case TokenKind::KwLet: {
      // `let` Pattern `=` Scrutinee, as an operand of `&&` chains.
      ++pos_;
      attrs.append(parse_pat_multi());
      expect(TokenKind::Eq);
      uint8_t shape = kOther;
      List rhs = parse_unary(f, &shape);
      attrs.append(parse_expr_loop(rhs, f, kCompare, &shape));
      return attrs;
    }
    case TokenKind::KwIf:
      *block_like = true;
      return parse_if(attrs);
    case TokenKind::KwMatch:
      *block_like = true;
      return parse_match(attrs);
    case TokenKind::KwWhile:
    case TokenKind::KwLoop:
      *block_like = true;
      return parse_loop_expr(attrs);
    case TokenKind::KwUnsafe:
      if (k1 == TokenKind::LBrace) {
        ++pos_;
        List inner;
        List body = parse_block_expr_body(true, &inner);
        *block_like = true;
        return with_body(attrs, {}, inner, body);
      }
      break;
    case TokenKind::LBrace: {
      List inner;
      List body = parse_block_expr_body(true, &inner);
      *block_like = true;
      return with_body(attrs, {}, inner, body);
    }
    case TokenKind::Lifetime:
      if (k1 == TokenKind::Colon) {
        pos_ += 2;
        *block_like = true;
        if (at(TokenKind::LBrace)) {
          List inner;
          List body = parse_block_expr_body(true, &inner);
          return with_body(attrs, {}, inner, body);
        }
        if (at(TokenKind::KwLoop) || at(TokenKind::KwWhile) || at(TokenKind::KwFor)) return parse_loop_expr(attrs);
        fail_expected("`loop`, `while`, `for` or a block after a label");
      }
      break;
    case TokenKind::DotDot:
    case TokenKind::DotDotEq: {
      bool half_open = k == TokenKind::DotDot;
      ++pos_;
      attrs.append(parse_range_end(f, half_open));
      *is_range = true;
      return attrs;
    }
    case TokenKind::Underscore:
      ++pos_;
      return attrs;
    default:
      break;
  }
  fail_expected("an expression");
}

// `loop`, `while` and `for` expressions (after any label).
List Parser::parse_loop_expr(List attrs) {
  List head;
  if (eat(TokenKind::KwWhile)) {
    head = parse_expr_no_struct();
  } else if (eat(TokenKind::KwFor)) {
    head = parse_pat_multi();
    expect(TokenKind::KwIn);
    head.append(parse_expr_no_struct());
  } else {
    expect(TokenKind::KwLoop);
  }
  List inner;
  List body = parse_block_expr_body(true, &inner);
  return with_body(attrs, head, inner, body);
}

// PathExpression, StructExpression or MacroInvocation.
List Parser::parse_path_expr(ExprFlags f, List attrs) {
  // The commonest expression of all, one name (`x`): not followed by `::`
  // (a longer path or generic arguments), `!` (a macro) or `{` (perhaps a
  // struct literal), it is a NamePath and nothing more.
  if (at(TokenKind::Ident)) {
    const TokenKind k1 = peek(1);
    if (k1 != TokenKind::ColonColon && k1 != TokenKind::Not && k1 != TokenKind::LBrace) {
      attrs.add(name_path(pos_, pos_));
      ++pos_;
      return attrs;
    }
  }
  bool qualified = false;
  List path = parse_qpath(true, &qualified);
  if (!qualified && at(TokenKind::Not) && !path_has_generic_args(path.tail)) {
    ++pos_;
    skip_group();
    attrs.append(path);
    return attrs;
  }
  attrs.append(path);
  if (f.allow_struct && at(TokenKind::LBrace)) attrs.append(parse_struct_literal_body());
  return attrs;
}

// StructExprFields: `{` (StructExprField (`,` StructExprField)* (`,` `..` Expression?)?)? `}`
List Parser::parse_struct_literal_body() {
  if (recovering_ && struct_literal_recovers()) [[unlikely]]
    return recover_struct_literal_body();
  List out;
  GroupScope scope = enter_group(TokenKind::LBrace);
  while (!at_end()) {
    if (parse_struct_literal_field(out)) break;
    if (at_end()) break;
    expect(TokenKind::Comma);
  }
  leave_group(scope);
  return out;
}

// ClosureExpression: ForLifetimes? `const`? `static`? `async`? `move`?
//   (`||` | `|` ClosureParams `|`) (Expression | `->` TypeNoBounds BlockExpression)
List Parser::parse_closure(List attrs, ExprFlags f) {
  if (at(TokenKind::KwFor)) attrs.append(parse_for_lifetimes());
  eat(TokenKind::KwConst);
  eat(TokenKind::KwStatic);
  eat(TokenKind::KwAsync);
  eat(TokenKind::KwMove);
  if (at(TokenKind::OrOr)) {
    ++pos_;
  } else {
    if (!eat_or()) fail_expected("`|`");
    while (!at(TokenKind::Or) && !at(TokenKind::OrOr)) {
      attrs.append(parse_outer_attrs());
      attrs.append(parse_pat_single());
      if (eat_colon()) attrs.append(parse_type(true));
      if (at(TokenKind::Or) || at(TokenKind::OrOr)) break;
      expect(TokenKind::Comma);
    }
    eat_or();
  }
  if (eat(TokenKind::Arrow)) {
    attrs.append(parse_type(false));
    if (!at(TokenKind::LBrace)) fail_expected("a block after the closure's return type");
    List inner;
    List body = parse_block_expr_body(true, &inner);
    attrs.append(inner);
    attrs.append(body);
    return attrs;
  }
  attrs.append(parse_expr(f));
  return attrs;
}

// IfExpression: `if` Expression BlockExpression (`else` (BlockExpression | IfExpression))?
// An `else if` chain is parsed in a loop.
List Parser::parse_if(List out) {
  for (;;) {
    expect(TokenKind::KwIf);
    out.append(parse_expr_no_struct());
    List none;
    out.append(parse_block_expr_body(false, &none));
    if (!eat(TokenKind::KwElse)) break;
    if (at(TokenKind::KwIf)) continue;
    if (!at(TokenKind::LBrace)) fail_expected("`{` or `if` after `else`");
    out.append(parse_block_expr_body(false, &none));
    break;
  }
  return out;
}

// MatchExpression: `match` Scrutinee `{` InnerAttribute* MatchArm* `}`
List Parser::parse_match(List attrs) {
  expect(TokenKind::KwMatch);
  List head = parse_expr_no_struct();
  GroupScope scope = enter_group(TokenKind::LBrace);
  List inner = parse_inner_attrs();
  List arms;
  if (recovering_) [[unlikely]]
    recover_arms(arms);
  while (!at_end()) {
    arms.append(parse_outer_attrs());
    arms.append(parse_pat_multi());
    if (eat(TokenKind::KwIf)) arms.append(parse_expr());
    expect(TokenKind::FatArrow);
    bool block_like = false;
    arms.append(parse_expr_early(parse_outer_attrs(), &block_like));
    if (block_like) {
      eat(TokenKind::Comma);
    } else if (!at_end()) {
      expect(TokenKind::Comma);
    }
  }
  leave_group(scope);
  return with_body(attrs, head, inner, arms);
}

// An expression in statement position (or a match arm's body): a
// block-like expression ends at its closing brace unless `.` or `?`
// continues it.
List Parser::parse_expr_early(List attrs, bool* block_like) {
  TokenKind k = peek();
  TokenKind k1 = peek(1);
  bool block_start =
      k == TokenKind::KwIf || k == TokenKind::KwMatch || k == TokenKind::KwLoop || k == TokenKind::KwWhile ||
      (k == TokenKind::KwFor && k1 != TokenKind::Lt) || k == TokenKind::LBrace ||
      ((k == TokenKind::KwUnsafe || k == TokenKind::KwConst || k == TokenKind::KwTry) && k1 == TokenKind::LBrace) ||
      (k == TokenKind::Lifetime && k1 == TokenKind::Colon);
  ExprFlags f;
  if (!block_start) {
    *block_like = false;
    if (!attrs.empty() && (at(TokenKind::DotDot) || at(TokenKind::DotDotEq))) {
      fail_at(pos_, "attributes are not allowed on a range expression without a start");
    }
    bool is_range = false;
    bool atom_block = false;
    List e;
    uint8_t shape = kOther;
    if (at_and() || at(TokenKind::Star) || at(TokenKind::Not) || at(TokenKind::Minus) || at_outer_attr()) {
      List more = parse_unary(f, &shape);
      attrs.append(more);
      e = attrs;
    } else {
      e = parse_atom(f, attrs, &atom_block, &is_range);
      if (is_range) {
        shape = kRangeShape;
      } else {
        e = parse_postfix(e);
      }
    }
    return parse_expr_loop(e, f, kMin, &shape);
  }
  bool is_range = false;
  List e = parse_atom(f, attrs, block_like, &is_range);
  if ((at(TokenKind::Dot)) || at(TokenKind::Question)) {
    *block_like = false;
    e = parse_postfix(e);
    uint8_t shape = kOther;
    return parse_expr_loop(e, f, kMin, &shape);
  }
  return e;
}

// Statements inside a block's braces.
List Parser::parse_block_statements() {
  if (recovering_) [[unlikely]]
    return recover_block_statements();
  List out;
  for (;;) {
    while (eat(TokenKind::Semi)) {
    }
    if (at_end()) break;
    bool needs_semi = false;
    out.append(parse_stmt(&needs_semi));
    if (at_end()) break;
    if (needs_semi) fail_expected("`;`");
  }
  return out;
}

// Is a macro invocation `path ! ...` with a module-style path at the cursor?
// Returns the index of the `!`, or kNoToken. Such a path has no `Self`
// segment: `Self!(x)` is only an expression, never an item or a statement
// macro.
TokenIndex Parser::macro_bang_ahead() const {
  TokenIndex i = pos_;
  if (kind_at(i) == TokenKind::ColonColon) ++i;
  for (;;) {
    TokenKind k = kind_at(i);
    if (k != TokenKind::Ident && k != TokenKind::KwSelfValue && k != TokenKind::KwSuper && k != TokenKind::KwCrate &&
        k != TokenKind::KwTry) {
      return kNoToken;
    }
    ++i;
    if (kind_at(i) != TokenKind::ColonColon) break;
    ++i;
  }
  return kind_at(i) == TokenKind::Not ? i : kNoToken;
}

// Statement: `;` | Item | LetStatement | ExpressionStatement | MacroInvocationSemi
List Parser::parse_stmt(bool* needs_semi) {
  check_depth();
  *needs_semi = false;
  TokenIndex first = pos_;
  List attrs = parse_outer_attrs();
  TokenIndex bang = macro_bang_ahead();
  bool item_macro = false;
  if (bang != kNoToken) {
    TokenKind after_bang = kind_at(bang + 1);
    if (after_bang == TokenKind::Ident || after_bang == TokenKind::KwTry) {
      item_macro = true;
    } else if (after_bang == TokenKind::LBrace) {
      TokenIndex after_body = after(bang + 1);
      TokenKind next = kind_at(after_body);
      if (next != TokenKind::Dot && next != TokenKind::Question) {
        // A brace-delimited macro statement ends at its brace.
        Node* path = parse_path(true);
        ++pos_;
        skip_group();
        eat(TokenKind::Semi);
        attrs.add(path);
        return attrs;
      }
    }
  }
  if (at(TokenKind::KwLet)) {
    // LetStatement: `let` PatternNoTopAlt (`:` Type)? (`=` Expression (`else` BlockExpression)?)? `;`
    ++pos_;
    attrs.append(parse_pat_single());
    if (at(TokenKind::Colon) || at(TokenKind::ColonColon)) {
      expect_colon();
      attrs.append(parse_type(true));
    }
    if (eat(TokenKind::Eq)) {
      attrs.append(parse_expr());
      if (at(TokenKind::KwElse)) {
        if (tok_[pos_ - 1].kind == TokenKind::RBrace) {
          fail_at(pos_ - 1, "a `}` cannot come right before `else` in `let ... else`");
        }
        ++pos_;
        List none;
        attrs.append(parse_block_expr_body(false, &none));
      }
    }
    expect(TokenKind::Semi);
    return attrs;
  }
  if (item_macro || at_item_start_in_block()) return parse_item(first, attrs);
  if (!attrs.empty() && (at_end() || at(TokenKind::Semi))) fail_expected("a statement after the attributes");
  bool block_like = false;
  List e = parse_expr_early(attrs, &block_like);
  if (eat(TokenKind::Semi)) return e;
  *needs_semi = !block_like;
  return e;
}

}  // namespace rscan::syntax
