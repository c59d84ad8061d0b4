// Items, members, use trees, signatures, fields and variants.
//
// An item node's children are its parts in scan order: attributes (outer,
// then the inner ones at the start of its body), visibility, generics with
// the whole `where` clause, then the rest. Forms that are accepted but kept
// only as tokens become Unparsed nodes; their parts are still parsed, so
// that what is not Rust is still rejected.
#include "syntax/parser_internal.h"

namespace rscan::syntax {

namespace {

bool is_use_name(TokenKind k) {
  return k == TokenKind::Ident || k == TokenKind::KwSelfValue || k == TokenKind::KwSuper || k == TokenKind::KwCrate ||
         k == TokenKind::KwTry;
}

}  // namespace

// Visibility: `pub` (`(` (`crate` | `self` | `super` | `in` SimplePath) `)`)?
List Parser::parse_visibility(bool* present) {
  if (present) *present = false;
  List out;
  if (!at(TokenKind::KwPub)) return out;
  if (present) *present = true;
  ++pos_;
  if (!at(TokenKind::LParen)) return out;
  TokenIndex open = pos_;
  TokenIndex close = tokens_.partner(open);
  TokenKind k = kind_at(open + 1);
  if ((k == TokenKind::KwCrate || k == TokenKind::KwSelfValue || k == TokenKind::KwSuper) && open + 2 == close) {
    out.add(name_path(open + 1, open + 1));
    pos_ = close + 1;
  } else if (k == TokenKind::KwIn) {
    GroupScope scope = enter_group(TokenKind::LParen);
    ++pos_;
    out.add(parse_path(true, true));
    leave_group(scope);
  }
  return out;
}

// `const` (identifier | `_`) Generics? `:` Type (`=` Expression)? WhereClause? `;`
// A constant with generics or a `where` clause is kept unparsed by callers.
Parser::ConstParts Parser::parse_const() {
  ConstParts c;
  expect(TokenKind::KwConst);
  if (!at(TokenKind::Ident) && !at(TokenKind::Underscore)) fail_expected("an identifier or `_`");
  c.name = pos_++;
  c.generic = at(TokenKind::Lt);
  parse_generics();
  expect_colon();
  c.ty = parse_type(true);
  c.has_value = eat(TokenKind::Eq);
  if (c.has_value) c.value = parse_expr();
  c.generic |= at(TokenKind::KwWhere);
  parse_where_clause();
  expect(TokenKind::Semi);
  return c;
}

// Does a function signature start `n` tokens ahead?
// FunctionQualifiers: `const`? `async`? `unsafe`? `safe`? (`extern` Abi?)? `fn`
bool Parser::at_fn_start(uint32_t n) const {
  if (peek(n) == TokenKind::KwConst) ++n;
  if (peek(n) == TokenKind::KwAsync) ++n;
  if (peek(n) == TokenKind::KwUnsafe) ++n;
  if (at_ident_text("safe", n)) ++n;
  if (peek(n) == TokenKind::KwExtern) {
    ++n;
    if (peek(n) == TokenKind::Str) ++n;
  }
  return peek(n) == TokenKind::KwFn;
}

// Does an item (rather than an expression) start at the cursor, in a block?
// `fn f() { union U {} }` declares an item; `union.x` is an expression.
bool Parser::at_item_start_in_block() const {
  TokenKind k = peek();
  TokenKind k1 = peek(1);
  switch (k) {
    case TokenKind::KwPub:
    case TokenKind::KwExtern:
    case TokenKind::KwUse:
    case TokenKind::KwFn:
    case TokenKind::KwMod:
    case TokenKind::KwType:
    case TokenKind::KwStruct:
    case TokenKind::KwEnum:
    case TokenKind::KwTrait:
    case TokenKind::KwImpl:
    case TokenKind::KwMacro:
      return true;
    case TokenKind::KwCrate:
      return k1 != TokenKind::ColonColon;
    case TokenKind::KwStatic:
      return k1 == TokenKind::KwMut || k1 == TokenKind::Ident;
    case TokenKind::KwConst: {
      if (k1 == TokenKind::LBrace || k1 == TokenKind::KwStatic || k1 == TokenKind::KwMove || k1 == TokenKind::Or ||
          k1 == TokenKind::OrOr) {
        return false;
      }
      if (k1 == TokenKind::KwAsync) {
        TokenKind k2 = peek(2);
        return k2 == TokenKind::KwUnsafe || k2 == TokenKind::KwExtern || k2 == TokenKind::KwFn;
      }
      return true;
    }
    case TokenKind::KwUnsafe:
      return k1 != TokenKind::LBrace;
    case TokenKind::KwAsync:
      return k1 == TokenKind::KwUnsafe || k1 == TokenKind::KwExtern || k1 == TokenKind::KwFn;
    case TokenKind::Ident:
      // Most statements start with a name that is none of the three
      // contextual keywords that start items: look at the text only after
      // the next token allows one of them.
      if (k1 == TokenKind::Ident) return at_ident_text("union");
      if (k1 == TokenKind::KwTrait) return at_ident_text("auto");
      if (k1 == TokenKind::KwUnsafe || k1 == TokenKind::KwImpl) return at_ident_text("default");
      return false;
    default:
      return false;
  }
}

// UseTree: (SimplePath? `::`)? (`*` | `{` UseTree,* `}`) | SimplePath (`as` (identifier | `_`))?
// Returns nullptr when a group member starts with `::` where that is
// allowed: the declaration is then kept unparsed.
Node* Parser::parse_use_tree(bool allow_root, bool* unparsed_out) {
  check_depth();
  // A path prefix `a::b::` is a chain of UsePath nodes, built in a loop so
  // that a long path needs no stack.
  Node* head = nullptr;
  Node* last_path = nullptr;
  while (is_use_name(peek()) && peek(1) == TokenKind::ColonColon) {
    Node* n = node(NodeKind::UsePath, pos_);
    pos_ += 2;
    if (last_path) {
      last_path->child = n;
    } else {
      head = n;
    }
    last_path = n;
    allow_root = false;
  }
  if (last_path) {
    last_path->child = parse_use_tree(false, unparsed_out);
    return head;
  }
  TokenKind k = peek();
  if (is_use_name(k)) {
    TokenIndex name = pos_++;
    if (eat(TokenKind::KwAs)) {
      if (!at(TokenKind::Ident) && !at(TokenKind::Underscore)) fail_expected("an identifier or `_`");
      // The alias is the node's last token.
      Node* n = node(NodeKind::UseRename, name, pos_++);
      n->name = name;
      return n;
    }
    return node(NodeKind::UseName, name);
  }
  if (at(TokenKind::Star)) {
    Node* n = node(NodeKind::UseGlob, pos_);
    ++pos_;
    return n;
  }
  if (at(TokenKind::LBrace)) {
    Node* n = node(NodeKind::UseGroup, pos_);
    GroupScope scope = enter_group(TokenKind::LBrace);
    List members;
    bool has_root = false;
    while (!at_end()) {
      bool starts_root = allow_root && eat(TokenKind::ColonColon);
      has_root |= starts_root;
      Node* member = parse_use_tree(allow_root && !starts_root, unparsed_out);
      if (!member) has_root = true;
      members.add(member);
      if (at_end()) break;
      expect(TokenKind::Comma);
    }
    leave_group(scope);
    if (has_root) return nullptr;
    n->child = members.head;
    return n;
  }
  fail_expected("an identifier, `self`, `super`, `crate`, `*` or `{`");
}

// FunctionParameters: `(` (SelfParam `,`?)? (FunctionParam (`,` FunctionParam)* `,`?)? `)`
//   SelfParam: OuterAttribute* (`&` Lifetime? `mut`? `self` | `mut`? `self` (`:` Type)?)
//   FunctionParam: OuterAttribute* (PatternNoTopAlt `:` (Type | `...`) | `...` | identifier GenericArgs...)
List Parser::parse_fn_params() {
  if (recovering_) [[unlikely]]
    return recover_fn_params();
  List out;
  GroupScope scope = enter_group(TokenKind::LParen);
  bool first_param = true;
  bool variadic = false;
  while (!at_end()) {
    parse_fn_param(out, first_param, variadic);
    first_param = false;
    if (at_end()) break;
    expect(TokenKind::Comma);
    if (variadic && !at_end()) fail_at(pos_, "`...` must be the last parameter");
  }
  leave_group(scope);
  return out;
}

// The rest of a function after its qualifiers:
// `fn` identifier Generics? `(` FunctionParameters? `)` (`->` Type)? WhereClause? (BlockExpression | `;`)
// Returns the signature and body in scan order; inner attributes of the
// body are appended to `*attrs`.
List Parser::parse_fn_rest(bool* has_body, List* attrs) {
  expect(TokenKind::KwFn);
  expect(TokenKind::Ident);
  List sig = parse_generics();
  List params = parse_fn_params();
  List ret = parse_return_type(true);
  sig.append(parse_where_clause());
  sig.append(params);
  sig.append(ret);
  if (eat(TokenKind::Semi)) {
    *has_body = false;
    return sig;
  }
  *has_body = true;
  List inner;
  List body = parse_block_expr_body(true, &inner);
  attrs->append(inner);
  sig.append(body);
  return sig;
}

// Skips function qualifiers: `const`? `async`? `unsafe`? `safe`? (`extern` Abi?)?
// Returns whether `safe` was written.
static bool skip_fn_qualifiers(Parser& p) {
  p.eat(TokenKind::KwConst);
  p.eat(TokenKind::KwAsync);
  p.eat(TokenKind::KwUnsafe);
  bool safe = false;
  if (p.at_ident_text("safe")) {
    ++p.pos_;
    safe = true;
  }
  if (p.eat(TokenKind::KwExtern)) p.eat(TokenKind::Str);
  return safe;
}

// StructFields: `{` (OuterAttribute* Visibility? identifier `:` Type),* `}`
List Parser::parse_struct_fields_named() {
  auto element = [&] {
    List field = parse_outer_attrs();
    field.append(parse_visibility());
    bool anonymous = at(TokenKind::Underscore);
    if (!at(TokenKind::Ident) && !anonymous) fail_expected("a field name");
    ++pos_;
    expect_colon();
    if (anonymous && (at(TokenKind::KwStruct) || (at_ident_text("union") && peek(1) == TokenKind::LBrace))) {
      // `_: struct { ... }`: an anonymous structure, kept unparsed.
      TokenIndex ty = pos_++;
      parse_struct_fields_named();
      field.add(unparsed(ty, pos_ - 1));
    } else {
      field.append(parse_type(true));
    }
    return field;
  };
  if (recovering_) [[unlikely]]
    return recover_comma_group(TokenKind::LBrace, element);
  return comma_group(TokenKind::LBrace, element);
}

// TupleFields: `(` (OuterAttribute* Visibility? Type),* `)`
List Parser::parse_struct_fields_tuple() {
  return comma_group(TokenKind::LParen, [&] {
    List field = parse_outer_attrs();
    field.append(parse_visibility());
    field.append(parse_type(true));
    return field;
  });
}

// EnumItems: `{` (OuterAttribute* Visibility? identifier Fields? (`=` Expression)?),* `}`
List Parser::parse_variants() {
  auto element = [&] {
    List variant = parse_outer_attrs();
    parse_visibility();  // accepted on variants, and not walked
    expect(TokenKind::Ident);
    if (at(TokenKind::LBrace)) {
      variant.append(parse_struct_fields_named());
    } else if (at(TokenKind::LParen)) {
      variant.append(parse_struct_fields_tuple());
    }
    if (eat(TokenKind::Eq)) variant.append(parse_expr());
    return variant;
  };
  if (recovering_) [[unlikely]]
    return recover_comma_group(TokenKind::LBrace, element);
  return comma_group(TokenKind::LBrace, element);
}

// A macro invocation item or member: SimplePath `!` identifier? DelimTokenTree `;`?
// (`;` required after `()` and `[]`, absent after `{}`).
List Parser::parse_macro_item(TokenIndex first, List attrs, bool is_member) {
  Node* path = parse_path(true, true);
  expect(TokenKind::Not);
  if (!is_member && (at(TokenKind::Ident) || at(TokenKind::KwTry))) ++pos_;
  bool brace = at(TokenKind::LBrace);
  skip_group();
  if (!brace) expect(TokenKind::Semi);
  attrs.add(path);
  Node* item = node(is_member ? NodeKind::Member : NodeKind::Item, first, pos_ - 1);
  item->child = attrs.head;
  List out;
  out.add(item);
  return out;
}

static List one(Node* n) {
  List l;
  l.add(n);
  return l;
}

// Item: OuterAttribute* Visibility? (one of the item forms). `attrs` are
// the outer attributes already read, starting at token `first`.
List Parser::parse_item(TokenIndex first, List attrs) {
  check_depth();
  bool has_vis = false;
  List vis = parse_visibility(&has_vis);
  TokenKind k = peek();
  TokenKind k1 = peek(1);

  auto make_item = [&](List parts, TokenIndex name) {
    Node* item = node(NodeKind::Item, first, pos_ - 1);
    item->name = name;
    item->child = parts.head;
    return one(item);
  };
  auto make_unparsed = [&] { return one(unparsed(first, pos_ - 1)); };

  // `use` UseTree `;`
  if (k == TokenKind::KwUse) {
    ++pos_;
    bool leading = eat(TokenKind::ColonColon);
    bool dummy = false;
    Node* tree = parse_use_tree(!leading, &dummy);
    expect(TokenKind::Semi);
    if (!tree) return make_unparsed();
    Node* item = node(NodeKind::UseItem, first, pos_ - 1);
    item->child = tree;
    return one(item);
  }
  // `extern` `crate` (identifier | `self`) (`as` (identifier | `_`))? `;`
  if (k == TokenKind::KwExtern && k1 == TokenKind::KwCrate) {
    pos_ += 2;
    if (!eat(TokenKind::Ident) && !eat(TokenKind::KwSelfValue)) fail_expected("a crate name");
    if (eat(TokenKind::KwAs)) {
      if (!eat(TokenKind::Ident) && !eat(TokenKind::Underscore)) fail_expected("an identifier or `_`");
    }
    expect(TokenKind::Semi);
    attrs.append(vis);
    return make_item(attrs, kNoToken);
  }
  // `unsafe`? `extern` Abi? `{` InnerAttribute* ExternalItem* `}`
  {
    uint32_t n = k == TokenKind::KwUnsafe ? 1 : 0;
    if (peek(n) == TokenKind::KwExtern &&
        (peek(n + 1) == TokenKind::LBrace || (peek(n + 1) == TokenKind::Str && peek(n + 2) == TokenKind::LBrace))) {
      if (has_vis) fail_at(first, "a foreign block cannot have a visibility");
      pos_ += n + 1;
      eat(TokenKind::Str);
      GroupScope scope = enter_group(TokenKind::LBrace);
      attrs.append(parse_inner_attrs());
      attrs.append(parse_members(MemberContext::Foreign));
      leave_group(scope);
      return make_item(attrs, kNoToken);
    }
  }
  // Functions.
  if (at_fn_start(0)) {
    if (skip_fn_qualifiers(*this)) fail_at(first, "`safe` functions are only allowed in `extern` blocks");
    TokenIndex name = pos_ + 1;
    bool has_body = false;
    List inner;
    List rest = parse_fn_rest(&has_body, &inner);
    if (!has_body) return make_unparsed();
    attrs.append(inner);
    attrs.append(vis);
    attrs.append(rest);
    return make_item(attrs, name);
  }
  switch (k) {
    case TokenKind::KwStatic: {
      // `static` `mut`? identifier (`:` Type)? (`=` Expression)? `;`
      ++pos_;
      eat(TokenKind::KwMut);
      TokenIndex name = expect(TokenKind::Ident);
      List parts = vis;
      bool has_type = eat_colon();
      if (has_type) parts.append(parse_type(true));
      if (!has_type && !at(TokenKind::Eq)) fail_expected("`:` or `=`");
      bool has_value = eat(TokenKind::Eq);
      if (has_value) parts.append(parse_expr());
      expect(TokenKind::Semi);
      if (!has_type || !has_value) return make_unparsed();
      attrs.append(parts);
      return make_item(attrs, name);
    }
    case TokenKind::KwConst: {
      ConstParts c = parse_const();
      if (c.generic || !c.has_value) return make_unparsed();
      attrs.append(vis);
      attrs.append(c.ty);
      attrs.append(c.value);
      return make_item(attrs, c.name);
    }
    case TokenKind::KwUnsafe:
      if (k1 == TokenKind::KwMod) {
        ++pos_;
        k = TokenKind::KwMod;
        break;
      }
      if (k1 == TokenKind::KwImpl || k1 == TokenKind::KwTrait ||
          (k1 == TokenKind::Ident && peek(2) == TokenKind::KwTrait && at_ident_text("auto", 1))) {
        break;
      }
      fail_expected("an item after `unsafe`");
    default:
      break;
  }
  if (k == TokenKind::KwMod) {
    // `mod` identifier (`;` | `{` InnerAttribute* Item* `}`)
    expect(TokenKind::KwMod);
    if (!eat(TokenKind::KwTry)) expect(TokenKind::Ident);
    if (eat(TokenKind::Semi)) {
      attrs.append(vis);
      return make_item(attrs, kNoToken);
    }
    GroupScope scope = enter_group(TokenKind::LBrace);
    attrs.append(parse_inner_attrs());
    attrs.append(vis);
    if (recovering_) [[unlikely]]
      recover_items(attrs, true);
    while (!at_end()) {
      TokenIndex item_first = pos_;
      List item_attrs = parse_outer_attrs();
      attrs.append(parse_item(item_first, item_attrs));
    }
    leave_group(scope);
    return make_item(attrs, kNoToken);
  }
  if (k == TokenKind::KwType) {
    // `type` identifier Generics? (`:` Bounds)? WhereClause? (`=` Type)? `;`
    ++pos_;
    TokenIndex name = expect(TokenKind::Ident);
    List generics = parse_generics();
    bool has_bounds = eat_colon();
    List bounds;
    if (has_bounds) {
      bounds =
          parse_bound_list(true, [&] { return at(TokenKind::KwWhere) || at(TokenKind::Eq) || at(TokenKind::Semi); });
    }
    generics.append(parse_where_clause());
    bool has_type = eat(TokenKind::Eq);
    List ty;
    if (has_type) ty = parse_type(true);
    expect(TokenKind::Semi);
    if (has_bounds || !has_type) return make_unparsed();
    attrs.append(vis);
    attrs.append(generics);
    attrs.append(ty);
    return make_item(attrs, name);
  }
  if (k == TokenKind::KwStruct || (at_ident_text("union") && k1 == TokenKind::Ident)) {
    // `struct` identifier Generics? (WhereClause? (`{` fields `}` | `;`) | `(` fields `)` WhereClause? `;`)
    // `union` identifier Generics? WhereClause? `{` fields `}`
    bool is_union = k != TokenKind::KwStruct;
    ++pos_;
    TokenIndex name = expect(TokenKind::Ident);
    List generics = parse_generics();
    List fields;
    bool has_where = at(TokenKind::KwWhere);
    generics.append(parse_where_clause());
    if (at(TokenKind::LBrace)) {
      fields = parse_struct_fields_named();
    } else if (!is_union && !has_where && at(TokenKind::LParen)) {
      fields = parse_struct_fields_tuple();
      generics.append(parse_where_clause());
      expect(TokenKind::Semi);
    } else if (!is_union && at(TokenKind::Semi)) {
      ++pos_;
    } else {
      fail_expected(is_union ? "`{`" : "`{`, `(` or `;`");
    }
    attrs.append(vis);
    attrs.append(generics);
    attrs.append(fields);
    return make_item(attrs, name);
  }
  if (k == TokenKind::KwEnum) {
    // `enum` identifier Generics? WhereClause? `{` EnumItems? `}`
    ++pos_;
    TokenIndex name = expect(TokenKind::Ident);
    List generics = parse_generics();
    generics.append(parse_where_clause());
    List variants = parse_variants();
    attrs.append(vis);
    attrs.append(generics);
    attrs.append(variants);
    return make_item(attrs, name);
  }
  {
    // `unsafe`? `auto`? `trait` identifier Generics? (`:` Bounds?)? WhereClause? `{` InnerAttribute* AssociatedItem*
    // `}` `trait` identifier Generics? `=` Bounds WhereClause? `;`
    uint32_t n = 0;
    bool qualified = false;
    if (peek(n) == TokenKind::KwUnsafe) ++n, qualified = true;
    if (at_ident_text("auto", n) && peek(n + 1) == TokenKind::KwTrait) ++n, qualified = true;
    if (peek(n) == TokenKind::KwTrait) {
      pos_ += n + 1;
      TokenIndex name = expect(TokenKind::Ident);
      List generics = parse_generics();
      if (!qualified && eat(TokenKind::Eq)) {
        List bounds = parse_bound_list(false, [&] { return at(TokenKind::KwWhere) || at(TokenKind::Semi); });
        generics.append(parse_where_clause());
        expect(TokenKind::Semi);
        attrs.append(vis);
        attrs.append(generics);
        attrs.append(bounds);
        return make_item(attrs, kNoToken);
      }
      List supers;
      if (eat_colon()) {
        supers = parse_bound_list(true, [&] { return at(TokenKind::KwWhere) || at(TokenKind::LBrace); });
      }
      generics.append(parse_where_clause());
      GroupScope scope = enter_group(TokenKind::LBrace);
      List inner = parse_inner_attrs();
      List members = parse_members(MemberContext::Trait);
      leave_group(scope);
      attrs.append(inner);
      attrs.append(vis);
      attrs.append(generics);
      attrs.append(supers);
      attrs.append(members);
      return make_item(attrs, name);
    }
  }
  {
    // `default`? `unsafe`? `impl` Generics? `const`? `!`? TypePath `for` Type WhereClause? `{` ... `}`
    // `default`? `unsafe`? `impl` Generics? Type WhereClause? `{` InnerAttribute* AssociatedItem* `}`
    uint32_t n = 0;
    if (at_ident_text("default") && (k1 == TokenKind::KwImpl || k1 == TokenKind::KwUnsafe)) ++n;
    if (peek(n) == TokenKind::KwUnsafe) ++n;
    if (peek(n) == TokenKind::KwImpl) {
      pos_ += n + 1;
      List generics;
      if (at(TokenKind::Lt)) {
        TokenKind a = peek(1);
        TokenKind b = peek(2);
        bool is_generics =
            a == TokenKind::Gt || a == TokenKind::Pound || a == TokenKind::KwConst ||
            ((a == TokenKind::Ident || a == TokenKind::Lifetime) &&
             (b == TokenKind::Gt || b == TokenKind::Comma || b == TokenKind::Colon || b == TokenKind::Eq));
        if (is_generics) generics = parse_generics();
      }
      bool const_impl = false;
      if (at(TokenKind::KwConst)) {
        ++pos_;
        const_impl = true;
      } else if (at(TokenKind::Question) && peek(1) == TokenKind::KwConst) {
        pos_ += 2;
        const_impl = true;
      }
      bool negative = false;
      if (at(TokenKind::Not) && peek(1) != TokenKind::LBrace) {
        ++pos_;
        negative = true;
      }
      TokenIndex ty_start = pos_;
      List first_ty = parse_type(true);
      bool first_is_path = last_simple_path_ && last_simple_path_->first == ty_start;
      List trait_path;
      List self_ty;
      bool trait_not_path = false;
      if (eat(TokenKind::KwFor)) {
        if (first_is_path) {
          trait_path = first_ty;
        } else {
          trait_not_path = true;
        }
        self_ty = parse_type(true);
      } else {
        if (negative) fail_at(ty_start, "inherent impls cannot be negative");
        self_ty = first_ty;
      }
      generics.append(parse_where_clause());
      GroupScope scope = enter_group(TokenKind::LBrace);
      List inner = parse_inner_attrs();
      List members = parse_members(MemberContext::Impl);
      leave_group(scope);
      if (has_vis || const_impl || trait_not_path) return make_unparsed();
      attrs.append(inner);
      attrs.append(generics);
      attrs.append(trait_path);
      attrs.append(self_ty);
      attrs.append(members);
      return make_item(attrs, kNoToken);
    }
  }
  if (k == TokenKind::KwMacro) {
    // `macro` identifier (`(` ... `)`)? `{` ... `}`, kept unparsed.
    ++pos_;
    expect(TokenKind::Ident);
    if (at(TokenKind::LParen)) skip_group();
    if (!at(TokenKind::LBrace)) fail_expected("`{`");
    skip_group();
    return make_unparsed();
  }
  if (macro_bang_ahead() != kNoToken) {
    if (has_vis) fail_at(first, "a macro invocation cannot have a visibility");
    return parse_macro_item(first, attrs, false);
  }
  fail_expected("an item");
}

// The members of an `impl` block, trait or foreign block, up to the end of
// the enclosing braces.
List Parser::parse_members(MemberContext ctx) {
  if (recovering_) [[unlikely]]
    return recover_members(ctx);
  List out;
  while (!at_end()) out.append(parse_member(ctx));
  return out;
}

// AssociatedItem / ExternalItem.
List Parser::parse_member(MemberContext ctx) {
  check_depth();
  TokenIndex first = pos_;
  List attrs = parse_outer_attrs();
  bool has_vis = false;
  List vis = parse_visibility(&has_vis);
  bool has_default = false;
  if (ctx != MemberContext::Foreign && at_ident_text("default") && peek(1) != TokenKind::Not) {
    ++pos_;
    has_default = true;
  }
  // A trait member with a visibility or `default` is kept unparsed.
  bool unparsed_member = ctx == MemberContext::Trait && (has_vis || has_default);

  auto make_member = [&](List parts) {
    if (unparsed_member) return one(unparsed(first, pos_ - 1));
    Node* m = node(NodeKind::Member, first, pos_ - 1);
    m->child = parts.head;
    return one(m);
  };
  auto make_unparsed = [&] { return one(unparsed(first, pos_ - 1)); };

  if (at_fn_start(0)) {
    bool safe = skip_fn_qualifiers(*this);
    if (safe && ctx != MemberContext::Foreign) fail_at(first, "`safe` functions are only allowed in `extern` blocks");
    bool has_body = false;
    List inner;
    List rest = parse_fn_rest(&has_body, &inner);
    if (ctx == MemberContext::Foreign) {
      if (has_body || safe) return make_unparsed();
    } else if (ctx == MemberContext::Impl && !has_body) {
      return make_unparsed();
    }
    attrs.append(inner);
    if (ctx != MemberContext::Trait) attrs.append(vis);
    attrs.append(rest);
    return make_member(attrs);
  }
  TokenKind k = peek();
  if (k == TokenKind::KwConst && ctx != MemberContext::Foreign) {
    ConstParts c = parse_const();
    if (c.generic || (ctx == MemberContext::Impl && !c.has_value)) return make_unparsed();
    if (ctx == MemberContext::Impl) attrs.append(vis);
    attrs.append(c.ty);
    attrs.append(c.value);
    return make_member(attrs);
  }
  if (k == TokenKind::KwType) {
    // Impl: `type` identifier Generics? (`:` Bounds)? `=` Type WhereClause? `;`
    // Trait: `type` identifier Generics? (`:` Bounds)? (`=` Type)? WhereClause? `;`
    // Foreign: `type` identifier Generics? WhereClause? `;`
    ++pos_;
    expect(TokenKind::Ident);
    List generics = parse_generics();
    bool has_bounds = eat_colon();
    List bounds;
    if (has_bounds) {
      bounds =
          parse_bound_list(true, [&] { return at(TokenKind::KwWhere) || at(TokenKind::Eq) || at(TokenKind::Semi); });
    }
    List where;
    bool where_first = false;
    if (ctx == MemberContext::Foreign && at(TokenKind::KwWhere)) {
      where = parse_where_clause();
      where_first = true;
    }
    bool has_type = eat(TokenKind::Eq);
    List ty;
    if (has_type) ty = parse_type(true);
    if (!where_first) where = parse_where_clause();
    expect(TokenKind::Semi);
    generics.append(where);
    if (ctx == MemberContext::Foreign) {
      if (has_bounds || has_type) return make_unparsed();
      attrs.append(vis);
      attrs.append(generics);
      return make_member(attrs);
    }
    if (ctx == MemberContext::Impl) {
      if (has_bounds || !has_type) return make_unparsed();
      attrs.append(vis);
      attrs.append(generics);
      attrs.append(ty);
      return make_member(attrs);
    }
    attrs.append(generics);
    attrs.append(bounds);
    attrs.append(ty);
    return make_member(attrs);
  }
  if (ctx == MemberContext::Foreign) {
    // `safe`? `unsafe`? `static` `mut`? identifier `:` Type (`=` Expression)? `;`
    bool qualified = false;
    if (at_ident_text("safe") && peek(1) == TokenKind::KwStatic) {
      ++pos_;
      qualified = true;
    } else if (at(TokenKind::KwUnsafe) && peek(1) == TokenKind::KwStatic) {
      ++pos_;
      qualified = true;
    }
    if (eat(TokenKind::KwStatic)) {
      eat(TokenKind::KwMut);
      expect(TokenKind::Ident);
      expect_colon();
      List ty = parse_type(true);
      bool has_value = eat(TokenKind::Eq);
      if (has_value) parse_expr();
      expect(TokenKind::Semi);
      if (qualified || has_value) return make_unparsed();
      attrs.append(vis);
      attrs.append(ty);
      return make_member(attrs);
    }
  }
  if (macro_bang_ahead() != kNoToken) {
    if (has_vis || has_default) fail_at(first, "a macro invocation cannot have a visibility");
    return parse_macro_item(first, attrs, true);
  }
  fail_expected("an associated item");
}

}  // namespace rscan::syntax
