// Paths, generic parameters and arguments, bounds and types.
#include "syntax/parser_internal.h"

namespace rscan::syntax {

namespace {
// Segment flag: the segment has generic arguments (even empty ones).
constexpr uint8_t kHasArgs = 2;

bool is_ident_any(TokenKind k) { return k == TokenKind::Ident || is_keyword(k); }
}  // namespace

// A literal, or a negative number.
bool Parser::at_lit() const {
  if (is_literal(peek())) return true;
  return at(TokenKind::Minus) && (peek(1) == TokenKind::Int || peek(1) == TokenKind::Float);
}

// PathSegment: (identifier | `Self`) GenericArgs? | `self` | `super` | `crate` | `try`.
// In expression style the arguments must be written `::<...>`; in type style
// `<...>` follows the name directly.
TokenIndex Parser::parse_path_segment(bool expr_style, uint8_t* flags, List* args) {
  TokenKind k = peek();
  TokenIndex name = pos_;
  *flags = 0;
  if (k == TokenKind::KwSuper || k == TokenKind::KwSelfValue || k == TokenKind::KwCrate || k == TokenKind::KwTry) {
    ++pos_;
    return name;
  }
  if (k != TokenKind::Ident && k != TokenKind::KwSelfType) fail_expected("an identifier");
  ++pos_;
  bool angle = !expr_style && (at(TokenKind::Lt) || at(TokenKind::Shl) || at(TokenKind::ShlEq));
  if (angle || (at(TokenKind::ColonColon) && (peek(1) == TokenKind::Lt || peek(1) == TokenKind::Shl))) {
    *flags = kHasArgs;
    *args = parse_generic_args();
  }
  return name;
}

Node* Parser::segment_node(TokenIndex name, uint8_t flags, List args) {
  Node* seg = node(NodeKind::Segment, name);
  seg->flags = flags;
  seg->child = args.head;
  return seg;
}

Node* Parser::as_path(Node* path) {
  if (path->kind != NodeKind::NamePath) return path;
  Node* full = node(NodeKind::Path, path->first);
  full->child = segment_node(path->first, path->flags, {});
  return full;
}

// Path: `::`? PathSegment (`::` PathSegment)*
// A path of one name without arguments, the commonest, is one NamePath node.
Node* Parser::parse_path(bool expr_style, bool mod_style_only) {
  TokenIndex first = pos_;
  eat(TokenKind::ColonColon);
  uint8_t flags = 0;
  List args;
  TokenIndex name = parse_path_segment(expr_style, &flags, &args);
  bool more = at(TokenKind::ColonColon) && peek(1) != TokenKind::LParen;
  if (!more && !(flags & kHasArgs) && !mod_style_only && first == name) return name_path(name, name);
  // The rest lies outside this function, so that its frame, which every
  // level of nested generic arguments repeats, stays small.
  return parse_path_rest(expr_style, mod_style_only, first, name, flags, args);
}

Node* Parser::parse_path_rest(bool expr_style, bool mod_style_only, TokenIndex first, TokenIndex name,
                              uint8_t flags, List args) {
  bool more = at(TokenKind::ColonColon) && peek(1) != TokenKind::LParen;
  if (!more && !(flags & kHasArgs)) {
    // A module path may not name `Self`, which is a type.
    if (mod_style_only && tok_[name].kind == TokenKind::KwSelfType) fail_at(name, "`Self` is not a module");
    return name_path(first, name);
  }
  Node* path = node(NodeKind::Path, first);
  List segs;
  segs.add(segment_node(name, flags, args));
  while (more) {
    ++pos_;
    args = {};
    name = parse_path_segment(expr_style, &flags, &args);
    segs.add(segment_node(name, flags, args));
    more = at(TokenKind::ColonColon) && peek(1) != TokenKind::LParen;
  }
  path->child = segs.head;
  if (mod_style_only) {
    // A module path (of a visibility or an item macro): no generic
    // arguments, and no `Self`, which names a type.
    if (path_has_generic_args(path)) fail_at(path->first, "generic arguments are not allowed here");
    for (const Node* s = path->child; s; s = s->next) {
      if (tok_[s->first].kind == TokenKind::KwSelfType) fail_at(s->first, "`Self` is not a module");
    }
  }
  return path;
}

// Does any segment of the path carry generic arguments? Macro paths and
// visibility paths may not.
bool Parser::path_has_generic_args(const Node* path) const {
  for (const Node* s = path->first_child(); s; s = s->next) {
    if (s->flags & kHasArgs) return true;
  }
  return false;
}

// QualifiedPath: `<` Type (`as` TypePath)? `>` `::` PathSegment (`::` PathSegment)*
// or a plain path. The self type comes first in the result, then the path,
// whose segments are the trait's followed by the rest.
List Parser::parse_qpath(bool expr_style, bool* qualified) {
  List out;
  if (!at_lt()) {
    *qualified = false;
    out.add(parse_path(expr_style));
    return out;
  }
  *qualified = true;
  eat_lt();
  out.append(parse_type(true));
  List segs;
  Node* path = node(NodeKind::Path);
  if (eat(TokenKind::KwAs)) {
    Node* trait = parse_path(false);
    path->first = trait->first;
    segs.head = as_path(trait)->child;
    for (Node* s = segs.head; s; s = s->next) segs.tail = s;
  }
  expect_gt();
  TokenIndex colons = expect(TokenKind::ColonColon);
  if (path->first == kNoToken) path->first = colons;
  for (;;) {
    uint8_t flags = 0;
    List args;
    TokenIndex name = parse_path_segment(expr_style, &flags, &args);
    segs.add(segment_node(name, flags, args));
    if (!at(TokenKind::ColonColon)) break;
    ++pos_;
  }
  path->child = segs.head;
  out.add(path);
  return out;
}

// GenericArgs: `::`? `<` (GenericArg (`,` GenericArg)* `,`?)? `>`
List Parser::parse_generic_args() {
  eat(TokenKind::ColonColon);
  if (!eat_lt()) fail_expected("`<`");
  List out;
  for (;;) {
    if (at_gt()) break;
    out.append(parse_generic_arg());
    if (at_gt()) break;
    expect(TokenKind::Comma);
  }
  expect_gt();
  return out;
}

// GenericArg: Lifetime | literal | BlockExpr | Ident GenericArgs? `=` (Type | literal | BlockExpr)
//           | Ident GenericArgs? `:` Bounds | Type
List Parser::parse_generic_arg() {
  if (at(TokenKind::Lifetime) && peek(1) != TokenKind::Plus) {
    ++pos_;
    return {};
  }
  if (at_lit() || at(TokenKind::LBrace)) return parse_const_arg();
  TokenIndex start = pos_;
  List ty = parse_type(true);
  Node* path = last_simple_path_;
  // A lone segment's own arguments (a NamePath has none).
  bool lone = path && (path->kind == NodeKind::NamePath || !path->child->next) &&
              tok_[start].kind != TokenKind::ColonColon && path->first == start;
  Node* lone_args = lone && path->kind == NodeKind::Path ? path->child->child.get() : nullptr;
  if (lone && at(TokenKind::Eq)) {
    ++pos_;
    List out;
    out.append(List{lone_args, nullptr});
    // Recompute the tail of the binding's own arguments.
    for (Node* n = out.head; n; n = n->next) out.tail = n;
    if (at_lit() || at(TokenKind::LBrace)) {
      out.append(parse_const_arg());
    } else {
      out.append(parse_type(true));
    }
    return out;
  }
  if (lone && at(TokenKind::Colon)) {
    ++pos_;
    List out;
    out.append(List{lone_args, nullptr});
    for (Node* n = out.head; n; n = n->next) out.tail = n;
    out.append(parse_bound_list(true, [&] { return at(TokenKind::Comma) || at_gt(); }));
    return out;
  }
  return ty;
}

// ConstArg: `-`? literal | identifier | BlockExpr
List Parser::parse_const_arg() {
  if (at_lit()) {
    if (at(TokenKind::Minus)) ++pos_;
    ++pos_;
    return {};
  }
  if (at(TokenKind::Ident)) {
    // A single identifier, not a longer path.
    List out;
    out.add(name_path(pos_, pos_));
    ++pos_;
    return out;
  }
  if (at(TokenKind::LBrace)) return parse_block_group();
  fail_expected("a literal, identifier or block");
}

// ParenthesizedArgs: `(` (Type (`,` Type)* `,`?)? `)` (`->` TypeNoBounds)?
List Parser::parse_paren_args() {
  List out = comma_group(TokenKind::LParen, [&] { return parse_type(true); });
  out.append(parse_return_type(false));
  return out;
}

// FunctionReturnType: (`->` Type)?
List Parser::parse_return_type(bool allow_plus) {
  if (!eat(TokenKind::Arrow)) return {};
  return parse_type(allow_plus);
}

// ForLifetimes: `for` `<` (OuterAttribute* Lifetime (`,` ...)*)? `>`; yields the attributes.
List Parser::parse_for_lifetimes() {
  expect(TokenKind::KwFor);
  if (!eat_lt()) fail_expected("`<`");
  List out;
  while (!at_gt()) {
    out.append(parse_generic_param());
    if (at_gt()) break;
    expect(TokenKind::Comma);
  }
  expect_gt();
  return out;
}

// Generics: `<` (GenericParam (`,` GenericParam)* `,`?)? `>`
List Parser::parse_generics() {
  if (!at(TokenKind::Lt)) return {};
  ++pos_;
  List out;
  for (;;) {
    if (at_gt()) break;
    out.append(parse_generic_param());
    if (at_gt()) break;
    expect(TokenKind::Comma);
  }
  expect_gt();
  return out;
}

// GenericParam: OuterAttribute* (LifetimeParam | TypeParam | ConstParam)
//   LifetimeParam: Lifetime (`:` Lifetime (`+` Lifetime)*)?
//   TypeParam: (identifier | `_`) (`:` Bounds?)? (`=` Type)?
//   ConstParam: `const` identifier `:` Type (`=` ConstArg)?
List Parser::parse_generic_param() {
  List out = parse_outer_attrs();
  if (at(TokenKind::Lifetime)) {
    ++pos_;
    if (eat(TokenKind::Colon)) {
      for (;;) {
        if (at(TokenKind::Comma) || at_gt()) break;
        expect(TokenKind::Lifetime);
        if (!eat(TokenKind::Plus)) break;
      }
    }
    return out;
  }
  if (at(TokenKind::Ident) || at(TokenKind::Underscore)) {
    ++pos_;
    if (eat_colon()) {
      out.append(parse_bound_list(true, [&] { return at(TokenKind::Comma) || at_gt() || at(TokenKind::Eq); }));
    }
    if (eat(TokenKind::Eq)) out.append(parse_type(true));
    return out;
  }
  if (eat(TokenKind::KwConst)) {
    if (!at(TokenKind::Ident) && !at(TokenKind::Underscore)) fail_expected("an identifier");
    ++pos_;
    expect_colon();
    out.append(parse_type(true));
    if (eat(TokenKind::Eq)) out.append(parse_const_arg());
    return out;
  }
  fail_expected("a generic parameter");
}

// WhereClause: `where` (WherePredicate (`,` WherePredicate)* `,`?)?
//   WherePredicate: Lifetime `:` Lifetime (`+` Lifetime)* | ForLifetimes? Type `:` Bounds?
List Parser::parse_where_clause() {
  List out;
  if (!eat(TokenKind::KwWhere)) return out;
  auto at_stop = [&] {
    TokenKind k = peek();
    return k == TokenKind::Eof || k == TokenKind::LBrace || k == TokenKind::Comma || k == TokenKind::Semi ||
           k == TokenKind::Colon || k == TokenKind::Eq;
  };
  for (;;) {
    if (at_stop()) break;
    if (at(TokenKind::Lifetime) && peek(1) == TokenKind::Colon) {
      pos_ += 2;
      for (;;) {
        if (at_stop()) break;
        expect(TokenKind::Lifetime);
        if (!eat(TokenKind::Plus)) break;
      }
    } else {
      if (at(TokenKind::KwFor)) out.append(parse_for_lifetimes());
      out.append(parse_type(true));
      expect_colon();
      out.append(parse_bound_list(true, at_stop));
    }
    if (!eat(TokenKind::Comma)) break;
  }
  return out;
}

// Bound: Lifetime | `use` `<` ... `>` | `(` TraitBound `)` | TraitBound
List Parser::parse_bound(bool allow_use, bool allow_const, bool* is_trait) {
  *is_trait = false;
  if (at(TokenKind::Lifetime)) {
    ++pos_;
    return {};
  }
  if (at(TokenKind::KwUse)) {
    TokenIndex start = pos_++;
    if (!eat_lt()) fail_expected("`<`");
    while (!at_gt()) {
      TokenKind k = peek();
      if (k != TokenKind::Lifetime && k != TokenKind::Ident && k != TokenKind::KwSelfType) {
        fail_expected("a lifetime or type parameter");
      }
      ++pos_;
      if (at_gt()) break;
      expect(TokenKind::Comma);
    }
    expect_gt();
    if (!allow_use) fail_at(start, "`use<...>` is not allowed here");
    return {};
  }
  bool unparsed = false;
  List out;
  if (at(TokenKind::LParen)) {
    GroupScope scope = enter_group(TokenKind::LParen);
    out = parse_trait_bound_inner(allow_const, &unparsed);
    leave_group(scope);
  } else {
    out = parse_trait_bound_inner(allow_const, &unparsed);
  }
  *is_trait = true;
  return out;
}

// TraitBound: ForLifetimes? (`const` | `[const]`)? `?`? TypePath ParenthesizedArgs?
// A `const` or `[const]` bound is kept unparsed.
List Parser::parse_trait_bound_inner(bool allow_const, bool* is_unparsed) {
  TokenIndex start = pos_;
  List out;
  bool has_for = at(TokenKind::KwFor);
  if (has_for) out.append(parse_for_lifetimes());
  if (at(TokenKind::LBracket)) {
    GroupScope scope = enter_group(TokenKind::LBracket);
    expect(TokenKind::KwConst);
    leave_group(scope);
    if (!allow_const) fail_at(start, "`[const]` bounds are not allowed here");
    *is_unparsed = true;
  } else if (at(TokenKind::KwConst)) {
    ++pos_;
    if (!allow_const) fail_at(start, "`const` bounds are not allowed here");
    *is_unparsed = true;
  }
  if (at(TokenKind::Question)) {
    if (has_for) fail_at(pos_, "`?` cannot follow `for<...>`");
    ++pos_;
  }
  Node* path = parse_path(false);
  if (at(TokenKind::LParen) || (at(TokenKind::ColonColon) && peek(1) == TokenKind::LParen)) {
    path = as_path(path);
    Node* last = path->child;
    while (last->next) last = last->next;
    if (!(last->flags & kHasArgs)) {
      eat(TokenKind::ColonColon);
      last->flags |= kHasArgs;
      last->child = parse_paren_args().head;
    }
  }
  if (*is_unparsed) {
    List u;
    u.add(unparsed(start, pos_ - 1));
    return u;
  }
  out.add(path);
  return out;
}

// Bounds after `impl`, `dyn`, or a bare trait object: Bound (`+` Bound)* `+`?
List Parser::parse_bounds(bool allow_plus, bool allow_use, bool allow_const, bool* has_trait) {
  List out;
  *has_trait = false;
  for (;;) {
    bool is_trait = false;
    out.append(parse_bound(allow_use, allow_const, &is_trait));
    *has_trait |= is_trait;
    if (!(allow_plus && at(TokenKind::Plus))) break;
    ++pos_;
    TokenKind k = peek();
    if (!(is_ident_any(k) || k == TokenKind::ColonColon || k == TokenKind::Question || k == TokenKind::Lifetime ||
          k == TokenKind::LParen || (allow_const && k == TokenKind::LBracket))) {
      break;
    }
  }
  return out;
}

// Continues a bare trait object after its first bound: (`+` Bound)*
static bool continues_bounds(TokenKind k) {
  return is_ident_any(k) || k == TokenKind::ColonColon || k == TokenKind::Question || k == TokenKind::Lifetime ||
         k == TokenKind::LParen;
}

// Type: one of the type forms; `allow_plus` says whether a bare `+` may
// continue it into a trait object (not after `&`, `*const`, `as`, `->` in
// a type). Sets `last_simple_path_` to the Path when the type is a plain
// unqualified path type, for the generic-argument binding forms.
List Parser::parse_type(bool allow_plus) {
  last_single_bound_ = false;
  // The commonest type, one name (`u8`, `T`, `String`) followed by a token
  // that ends a type, is a one-name path: what the descent below makes of
  // it when no `<`, `::`, `!`, `(` or `+` follows.
  if (peek() == TokenKind::Ident) {
    const TokenKind k1 = peek(1);
    if (k1 == TokenKind::Comma || k1 == TokenKind::Gt || k1 == TokenKind::Shr || k1 == TokenKind::Eof ||
        k1 == TokenKind::Semi || k1 == TokenKind::Eq || k1 == TokenKind::LBrace) {
      last_simple_path_ = name_path(pos_, pos_);
      ++pos_;
      List out;
      out.add(last_simple_path_);
      return out;
    }
  }
  check_depth();
  last_simple_path_ = nullptr;
  TokenIndex start = pos_;
  List out;
  bool has_for = false;
  if (at(TokenKind::KwFor)) {
    out = parse_for_lifetimes();
    has_for = true;
    TokenKind k = peek();
    if (!(k == TokenKind::Ident || k == TokenKind::KwFn || k == TokenKind::KwUnsafe || k == TokenKind::KwExtern ||
          k == TokenKind::KwSuper || k == TokenKind::KwSelfValue || k == TokenKind::KwSelfType ||
          k == TokenKind::KwCrate)) {
      fail_expected("a type after `for<...>`");
    }
  }
  TokenKind k = peek();
  switch (k) {
    case TokenKind::LParen: {
      GroupScope scope = enter_group(TokenKind::LParen);
      if (at_end()) {
        leave_group(scope);
        return out;
      }
      if (at(TokenKind::Lifetime)) {
        bool has_trait = false;
        out.append(parse_bounds(true, false, false, &has_trait));
        if (!has_trait) fail_expected("a trait bound");
        leave_group(scope);
        return out;
      }
      if (at(TokenKind::Question)) {
        bool unparsed = false;
        out.append(parse_trait_bound_inner(false, &unparsed));
        leave_group(scope);
        while (allow_plus && eat(TokenKind::Plus)) {
          bool is_trait = false;
          out.append(parse_bound(false, false, &is_trait));
        }
        return out;
      }
      List first = parse_type(true);
      bool simple_ok = last_simple_path_ || last_single_bound_;
      if (at(TokenKind::Comma)) {
        out.append(first);
        while (!at_end()) {
          expect(TokenKind::Comma);
          if (at_end()) break;
          out.append(parse_type(true));
        }
        leave_group(scope);
        last_simple_path_ = nullptr;
        return out;
      }
      leave_group(scope);
      out.append(first);
      if (allow_plus && at(TokenKind::Plus) && simple_ok) {
        while (eat(TokenKind::Plus)) {
          bool is_trait = false;
          out.append(parse_bound(false, false, &is_trait));
        }
      }
      last_simple_path_ = nullptr;
      return out;
    }
    case TokenKind::KwFn:
    case TokenKind::KwUnsafe:
    case TokenKind::KwExtern:
      out.append(parse_bare_fn_type(List{}));
      return out;
    case TokenKind::Ident:
      if (!has_for && at_ident_text("builtin") && peek(1) == TokenKind::Pound) {
        pos_ += 2;
        if (peek() != TokenKind::Ident) fail_expected("an identifier");
        ++pos_;
        TokenIndex close = skip_group();
        out.add(unparsed(start, close));
        return out;
      }
      [[fallthrough]];
    case TokenKind::KwSuper:
    case TokenKind::KwSelfValue:
    case TokenKind::KwSelfType:
    case TokenKind::KwCrate:
    case TokenKind::ColonColon:
    case TokenKind::Lt:
    case TokenKind::Shl: {
      bool qualified = false;
      List path = parse_qpath(false, &qualified);
      if (qualified) {
        out.append(path);
        return out;
      }
      Node* p = path.tail;
      if (at(TokenKind::Not) && !path_has_generic_args(p) && !has_for) {
        ++pos_;
        skip_group();
        out.append(path);
        return out;
      }
      out.append(path);
      if (has_for || (allow_plus && at(TokenKind::Plus))) {
        bool single = !(allow_plus && at(TokenKind::Plus));
        if (allow_plus) {
          while (at(TokenKind::Plus)) {
            ++pos_;
            if (!continues_bounds(peek())) break;
            bool is_trait = false;
            out.append(parse_bound(false, false, &is_trait));
          }
        }
        last_simple_path_ = nullptr;
        last_single_bound_ = single;
        return out;
      }
      last_simple_path_ = p;
      return out;
    }
    case TokenKind::KwDyn: {
      ++pos_;
      bool star = eat(TokenKind::Star);
      bool has_trait = false;
      List bounds = parse_bounds(allow_plus, false, false, &has_trait);
      if (!has_trait) fail_at(start, "at least one trait is required for an object type");
      if (star) {
        out.add(unparsed(start, pos_ - 1));
      } else {
        out.append(bounds);
      }
      return out;
    }
    case TokenKind::LBracket: {
      GroupScope scope = enter_group(TokenKind::LBracket);
      out.append(parse_type(true));
      if (eat(TokenKind::Semi)) out.append(parse_expr());
      leave_group(scope);
      return out;
    }
    case TokenKind::Star:
      ++pos_;
      if (!eat(TokenKind::KwConst) && !eat(TokenKind::KwMut)) fail_expected("`const` or `mut`");
      out.append(parse_type(false));
      last_simple_path_ = nullptr;
      return out;
    case TokenKind::And:
    case TokenKind::AndAnd:
      eat_and();
      eat(TokenKind::Lifetime);
      eat(TokenKind::KwMut);
      out.append(parse_type(false));
      last_simple_path_ = nullptr;
      return out;
    case TokenKind::Not:
      ++pos_;
      return out;
    case TokenKind::KwImpl: {
      ++pos_;
      bool has_trait = false;
      out.append(parse_bounds(allow_plus, true, true, &has_trait));
      if (!has_trait) fail_at(start, "at least one trait must be specified");
      return out;
    }
    case TokenKind::Underscore:
      ++pos_;
      return out;
    case TokenKind::Lifetime: {
      bool has_trait = false;
      out.append(parse_bounds(true, false, false, &has_trait));
      if (!has_trait) fail_at(start, "at least one trait is required for an object type");
      return out;
    }
    default:
      fail_expected("a type");
  }
}

// BareFunctionType: ForLifetimes? `unsafe`? (`extern` Abi?)? `fn` `(` FnArgs? `)` (`->` TypeNoBounds)?
List Parser::parse_bare_fn_type(List out) {
  eat(TokenKind::KwUnsafe);
  if (eat(TokenKind::KwExtern)) eat(TokenKind::Str);
  expect(TokenKind::KwFn);
  GroupScope scope = enter_group(TokenKind::LParen);
  for (bool first = true; !at_end(); first = false) {
    out.append(parse_outer_attrs());
    // The first parameter may be a receiver written `mut self` or
    // `mut self: Type`. It is kept unparsed: its type is checked but not
    // walked. `mut` anywhere else is an error, found by parse_type.
    if (first && at(TokenKind::KwMut) && peek(1) == TokenKind::KwSelfValue) {
      pos_ += 2;
      if (at(TokenKind::Colon)) {
        ++pos_;
        static_cast<void>(parse_type(true));
      }
      if (at_end()) break;
      expect(TokenKind::Comma);
      continue;
    }
    bool named = (at(TokenKind::Ident) || at(TokenKind::Underscore) || at(TokenKind::KwSelfValue)) &&
                 peek(1) == TokenKind::Colon;
    if (named) pos_ += 2;
    if (at(TokenKind::DotDotDot)) {
      ++pos_;
      if (!at_end()) expect(TokenKind::Comma);
      if (!at_end()) fail_expected("`)` after `...`");
      break;
    }
    out.append(parse_type(true));
    if (at_end()) break;
    expect(TokenKind::Comma);
  }
  leave_group(scope);
  out.append(parse_return_type(false));
  last_simple_path_ = nullptr;
  return out;
}

}  // namespace rscan::syntax
