// The parser's shared state and grammar functions; one .cpp file per area:
// parser.cpp (cursor, attributes, entry), parse_items.cpp, parse_types.cpp
// (paths, generics, bounds, types), parse_exprs.cpp (expressions, blocks,
// statements), parse_patterns.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "syntax/arena.h"
#include "syntax/parse_stack.h"
#include "syntax/parser.h"
#include "syntax/token.h"
#include "syntax/tree.h"

namespace rscan::syntax {

class LineTable;
struct DamagedSpan;
enum class ListKind;

// Is `text` (an integer literal's spelling) a valid tuple index?
bool is_tuple_index_text(std::string_view text);

// The first error ends the parse; it travels up as this exception and is
// turned into the message by `parse_file`.
struct ParseError {
  TokenIndex at;
  std::string message;
};

// A list of sibling nodes under construction, appended in O(1).
struct List {
  Node* head = nullptr;
  Node* tail = nullptr;

  void add(Node* n) {
    if (!n) return;
    if (tail) {
      tail->next = n;
    } else {
      head = n;
    }
    tail = n;
  }
  void append(List other) {
    if (!other.head) return;
    if (tail) {
      tail->next = other.head;
    } else {
      head = other.head;
    }
    tail = other.tail;
  }
  bool empty() const { return head == nullptr; }
};

// Restrictions that flow down an expression.
struct ExprFlags {
  // A struct literal may start here (false in `if`/`while` conditions,
  // `match` scrutinees and `for` iterators).
  bool allow_struct = true;
};

// Which kind of container the members being parsed belong to.
enum class MemberContext { Impl, Trait, Foreign };

class Parser {
 public:
  Parser(std::string_view text, TokenArray& tokens, Arena& arena, StackRoom room);
  // With a sink, hands each part over as it is parsed (parse_file_parts).
  Node* parse_file(PartSink* sink = nullptr);

  // ---- cursor (parser.cpp) ----
  // The kind of the token at the cursor, or Eof at the end of the current
  // delimited group: the group's closer reads as Eof while the group is
  // entered (see enter_group), so this is one load.
  TokenKind peek() const { return tok_[pos_].kind; }
  // The kind of the token `n` places ahead, or Eof at or past the end of the
  // current group. Groups count as single tokens only through `after`.
  TokenKind peek(uint32_t n) const {
    TokenIndex i = pos_ + n;
    return i < limit_ ? tok_[i].kind : TokenKind::Eof;
  }
  TokenKind kind_at(TokenIndex i) const { return i < limit_ ? tok_[i].kind : TokenKind::Eof; }
  bool at(TokenKind k) const { return peek() == k; }
  bool at_end() const { return pos_ >= limit_; }
  bool eat(TokenKind k) {
    if (!at(k)) return false;
    ++pos_;
    return true;
  }
  TokenIndex expect(TokenKind k) {
    if (!at(k)) fail_expected(token_kind_name(k));
    return pos_++;
  }
  [[noreturn]] void fail_expected(std::string_view what);
  [[noreturn]] void fail_at(TokenIndex at, std::string message);
  std::string_view text_of(TokenIndex i) const { return tokens_.text_of(text_, i); }
  bool at_ident_text(std::string_view s, uint32_t n = 0) const {
    return peek(n) == TokenKind::Ident && !(tok_[pos_ + n].flags & kRaw) && text_of(pos_ + n) == s;
  }
  // The index just past the token at `i`, skipping a whole group if `i`
  // opens one.
  TokenIndex after(TokenIndex i) const;
  bool is_open(TokenKind k) const {
    return k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace;
  }

  // Joined operators: these test for and consume the first character of a
  // joined token, splitting it in place (`>>` becomes `>` and `>`).
  bool at_gt() const {
    TokenKind k = peek();
    return k == TokenKind::Gt || k == TokenKind::Shr || k == TokenKind::Ge || k == TokenKind::ShrEq;
  }
  bool eat_gt();
  void expect_gt();
  bool at_lt() const {
    TokenKind k = peek();
    return k == TokenKind::Lt || k == TokenKind::Shl || k == TokenKind::Le || k == TokenKind::ShlEq;
  }
  bool eat_lt();
  bool at_and() const { return at(TokenKind::And) || at(TokenKind::AndAnd); }
  bool eat_and();
  bool at_or() const { return at(TokenKind::Or) || at(TokenKind::OrOr); }
  bool eat_or();
  // `:` before a type; also the first colon of `:::` (`let x:::T`), which
  // lexes as `::` then `:`.
  bool eat_colon();
  void expect_colon();
  // A tuple index or numbered field (`x.0`, `S { 0: a }`) at the cursor.
  void expect_tuple_index();

  // Enters the delimited group that opens at the cursor; `leave_group`
  // checks that everything inside was consumed and steps past the closer.
  // While a group is entered, its closer's kind reads Eof, so that `peek()`
  // needs no bounds test; `leave_group` puts the kind back. (A failed parse
  // leaves closers marked; the tokens are not used after that.)
  struct GroupScope {
    TokenIndex saved_limit;
    TokenIndex close;
    TokenKind close_kind;
  };
  GroupScope enter_group(TokenKind open) {
    if (!at(open)) fail_expected(token_kind_name(open));
    const TokenIndex close = tokens_.partner(pos_);
    GroupScope scope{limit_, close, tok_[close].kind};
    ++pos_;
    limit_ = close;
    tok_[limit_].kind = TokenKind::Eof;
    return scope;
  }
  void leave_group(GroupScope scope) {
    if (pos_ != scope.close) fail_expected("end of group (unexpected token)");
    tok_[scope.close].kind = scope.close_kind;
    pos_ = scope.close + 1;
    limit_ = scope.saved_limit;
  }
  // `open` element (`,` element)* `,`? close: the parts of each element in
  // order. `element` parses one element and returns its parts.
  template <typename Element>
  List comma_group(TokenKind open, Element&& element) {
    List out;
    GroupScope scope = enter_group(open);
    while (!at_end()) {
      out.append(element());
      if (at_end()) break;
      expect(TokenKind::Comma);
    }
    leave_group(scope);
    return out;
  }
  // Steps over a whole delimited group (a macro body, an attribute list).
  TokenIndex skip_group();

  // ---- nodes ----
  // A full node (`last` and `name` are set) or, for a short kind, a short
  // node (`last` is implied). Always inlined: the kind is nearly always a
  // constant, which leaves one of the three stores.
  [[gnu::always_inline]] Node* node(NodeKind kind, TokenIndex first = kNoToken, TokenIndex last = kNoToken) {
    if (kind == NodeKind::NamePath) {
      // Only its first 12 bytes: a NamePath has no `child`.
      Node* n = static_cast<Node*>(arena_.raw(kNamePathSize, alignof(Node)));
      n->kind = kind;
      n->flags = 0;
      n->next = nullptr;
      n->first = first;
      return n;
    }
    if (is_short_node(kind)) {
      // Only the fields a short node has are written: `new Node` (default
      // initialisation) writes the two links and nothing else.
      Node* n = new (arena_.raw(kShortNodeSize, alignof(Node))) Node;
      n->kind = kind;
      n->flags = 0;
      n->first = first;
      return n;
    }
    Node* n = arena_.make<Node>();
    n->kind = kind;
    n->first = first;
    n->last = last;
    n->name = kNoToken;
    return n;
  }
  // A Group node over `parts`, or nothing when there are no parts.
  List group(List parts);
  Node* unparsed(TokenIndex first, TokenIndex last) { return node(NodeKind::Unparsed, first, last); }
  // A path of the one name `name`, beginning at `first` (the name, or a
  // leading `::`): one NamePath node where it begins at its name.
  Node* name_path(TokenIndex first, TokenIndex name, uint8_t flags = 0) {
    if (first != name) {
      Node* path = node(NodeKind::Path, first);
      path->child = segment_node(name, flags, {});
      return path;
    }
    Node* n = node(NodeKind::NamePath, name);
    n->flags = flags;
    return n;
  }

  // ---- depth ----
  // Called on entry to every grammar function that can recurse: fails the
  // parse with "nesting too deep" when the stack used since the parse began
  // exceeds the budget of its stack room (see parse_stack.h).
  void check_depth() {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (static_cast<size_t>(stack_base_ - here) > stack_budget_) fail_too_deep();
    lowest_frame_ = here < lowest_frame_ ? here : lowest_frame_;
  }
  [[noreturn]] void fail_too_deep();

  // ---- attributes (parser.cpp) ----
  bool at_outer_attr() const {
    return at(TokenKind::DocOuter) || (at(TokenKind::Pound) && peek(1) == TokenKind::LBracket);
  }
  bool at_inner_attr() const {
    return at(TokenKind::DocInner) ||
           (at(TokenKind::Pound) && peek(1) == TokenKind::Not && peek(2) == TokenKind::LBracket);
  }
  List parse_outer_attrs() { return at_outer_attr() ? parse_outer_attrs_slow() : List{}; }
  List parse_outer_attrs_slow();
  List parse_inner_attrs();
  Node* parse_attr(bool inner);
  Node* parse_attr_path();

  // ---- items (parse_items.cpp) ----
  List parse_item(TokenIndex first, List attrs);
  bool at_item_start_in_block() const;
  List parse_visibility(bool* present = nullptr);
  Node* parse_use_tree(bool allow_root, bool* unparsed);
  List parse_fn_rest(bool* has_body, List* attrs);
  List parse_fn_params();
  void parse_fn_param(List& out, bool first, bool& variadic);
  bool parse_struct_literal_field(List& out);
  List parse_struct_fields_named();
  List parse_struct_fields_tuple();
  List parse_variants();
  List parse_members(MemberContext ctx);
  List parse_member(MemberContext ctx);
  List parse_macro_item(TokenIndex first, List attrs, bool is_member);
  bool at_fn_start(uint32_t n) const;
  List parse_where_clause();
  struct ConstParts {
    TokenIndex name = kNoToken;
    bool generic = false;  // generic parameters or a `where` clause
    bool has_value = false;
    List ty;
    List value;
  };
  ConstParts parse_const();

  // ---- paths, generics, bounds, types (parse_types.cpp) ----
  // A path in expression style (generic arguments only after `::<`) or type
  // style (`<` directly). Returns the Path node.
  Node* parse_path(bool expr_style, bool mod_style_only = false);
  // After the first segment: the path's remaining segments and checks.
  [[gnu::noinline]] Node* parse_path_rest(bool expr_style, bool mod_style_only, TokenIndex first, TokenIndex name,
                                          uint8_t flags, List args);
  // One segment: its name token, with kHasArgs in `flags` and the
  // arguments in `args` when it has generic arguments.
  TokenIndex parse_path_segment(bool expr_style, uint8_t* flags, List* args);
  Node* segment_node(TokenIndex name, uint8_t flags, List args);
  // The path as a Path node with its segments: a NamePath becomes a new
  // Path with one Segment (where a segment is about to be given arguments
  // or taken apart).
  Node* as_path(Node* path);
  // `<T as Tr>::rest` or a plain path: the self type's parts (if any), then the Path.
  List parse_qpath(bool expr_style, bool* qualified);
  bool path_has_generic_args(const Node* path) const;
  List parse_generic_args();  // at `<` or `::<`
  List parse_generic_arg();
  List parse_paren_args();  // `(A, B) -> C`
  List parse_generics();    // `<...>` or nothing
  List parse_generic_param();
  List parse_bounds(bool allow_plus, bool allow_use, bool allow_const, bool* has_trait);
  List parse_bound(bool allow_use, bool allow_const, bool* is_trait);
  // Bounds: (Bound (`+` Bound)* `+`?)?, ending before what `at_stop` accepts
  // or at the first bound not followed by `+` (the caller checks what follows).
  template <typename Stop>
  List parse_bound_list(bool allow_const, Stop&& at_stop) {
    List out;
    while (!at_stop()) {
      bool is_trait = false;
      out.append(parse_bound(false, allow_const, &is_trait));
      if (!eat(TokenKind::Plus)) break;
    }
    return out;
  }
  // A block expression as one group: its inner attributes, then its statements.
  List parse_block_group();
  List parse_trait_bound_inner(bool allow_const, bool* unparsed);
  List parse_for_lifetimes();
  List parse_type(bool allow_plus = true);
  List parse_bare_fn_type(List for_params);
  List parse_return_type(bool allow_plus);
  bool at_lit() const;

  // ---- expressions, blocks, statements (parse_exprs.cpp) ----
  bool eat_lone_operand(List& out);
  List parse_expr(ExprFlags f = {});
  List parse_expr_no_struct() { return parse_expr(ExprFlags{false}); }
  List parse_expr_early(List attrs, bool* block_like);
  List parse_unary(ExprFlags f, uint8_t* shape);
  List parse_unary_rest(ExprFlags f, uint8_t* shape);
  List parse_binary_rhs(ExprFlags f, int prec);
  List parse_expr_loop(List lhs, ExprFlags f, int base, uint8_t* shape);
  List parse_range_end(ExprFlags f, bool half_open);
  int peek_precedence() const;
  List parse_atom(ExprFlags f, List attrs, bool* block_like, bool* is_range);
  List parse_postfix(List e);
  List parse_block_expr_body(bool allow_inner, List* attrs_out);  // at `{`
  List parse_block_statements();                                  // inside braces
  List parse_stmt(bool* needs_semi);
  TokenIndex macro_bang_ahead() const;
  List parse_closure(List attrs, ExprFlags f);
  List parse_if(List attrs);
  List parse_match(List attrs);
  List parse_loop_expr(List attrs);
  List parse_struct_literal_body();
  List parse_call_args();
  List parse_path_expr(ExprFlags f, List attrs);
  [[gnu::noinline]] void eat_borrow_prefix();
  bool can_begin_expr() const;
  List parse_const_arg();

  // ---- patterns (parse_patterns.cpp) ----
  List parse_pat_single(bool* is_range_with_missing_bound = nullptr);
  List parse_pat_multi(bool* missing_bound = nullptr);  // with an optional leading `|`
  List parse_pat_range_bound(bool* present);
  List parse_pat_struct_body();
  List parse_pat_tuple_elems();

  // ---- error recovery (recovery.cpp) ----
  // The loops over items, members and statements, as the exact parse runs
  // them but leaving out each element that fails (see recovery.h); used
  // in place of those loops when `recovering_` is set.
  // `nested`: the items of an inline module (not of the file).
  void recover_items(List& out, bool nested);
  List recover_members(MemberContext ctx);
  List recover_block_statements();
  void recover_arms(List& out);
  void recover_elements(List& out);
  // A comma_group whose elements `element(state)` parses, leaving out each
  // that fails; the template form takes the element's function object.
  List recover_comma_group(TokenKind open, List (*element)(void* state), void* state);
  // Whether the fields of the struct literal whose `{` is at the cursor are
  // recovered one by one, and that recovery (recovery.cpp).
  bool struct_literal_recovers() const;
  List recover_struct_literal_body();
  // A function's parameters, recovered one by one (recovery.cpp).
  List recover_fn_params();
  template <typename Element>
  List recover_comma_group(TokenKind open, Element& element) {
    return recover_comma_group(open, [](void* e) { return (*static_cast<Element*>(e))(); }, &element);
  }
  template <typename ParseOne>
  void recover_list(List& out, ListKind kind, ParseOne&& parse_one);
  // Set for a tolerant parse only, with where it records what it left out
  // and the line table it finds lines in.
  bool recovering_ = false;
  std::vector<DamagedSpan>* damaged_ = nullptr;
  const LineTable* lines_ = nullptr;
  MemberContext member_ctx_ = MemberContext::Impl;

  std::string_view text_;
  TokenArray& tokens_;
  // tokens_.items.data(): the array is never resized while parsing.
  Token* tok_;
  Arena& arena_;
  // Set by parse_type: the Path of a plain path type, else nullptr.
  Node* last_simple_path_ = nullptr;
  // Set by parse_type: the type is a bare trait object of one bound (`for<'a> Tr<'a>`).
  bool last_single_bound_ = false;
  TokenIndex pos_ = 0;
  TokenIndex limit_ = 0;  // index of the current group's closer, or of Eof
  const char* stack_base_ = nullptr;
  size_t stack_budget_ = 0;
  // The lowest frame address check_depth has seen: how deep the parse went.
  const char* lowest_frame_ = nullptr;
};

// One field of a struct literal, attributes and all, appended to `out`, or
// its base after `..`: then returns true (the base comes last). Inlined into
// the fields of both the exact parse and the recovery.
[[gnu::always_inline]] inline bool Parser::parse_struct_literal_field(List& out) {
  if (at(TokenKind::DotDotDot) && peek(1) == TokenKind::Dot && tok_[pos_ + 1].start == tokens_.end_of(pos_)) {
    // `....base` is `..` and the range `..base`: re-cut the dots.
    const uint32_t start = tok_[pos_].start;
    tok_[pos_].kind = TokenKind::DotDot;
    tokens_.set_extent(pos_, start, start + 2);
    tok_[pos_ + 1].kind = TokenKind::DotDot;
    tokens_.set_extent(pos_ + 1, start + 2, start + 4);
  }
  if (eat(TokenKind::DotDot)) {
    if (!at_end()) out.append(parse_expr());
    return true;
  }
  out.append(parse_outer_attrs());
  if (at(TokenKind::Int)) {
    expect_tuple_index();
    expect_colon();
    out.append(parse_expr());
  } else {
    const TokenIndex name = expect(TokenKind::Ident);
    if (eat_colon()) {
      out.append(parse_expr());
    } else {
      // Shorthand `x` stands for `x: x`: a path at the field's name.
      out.add(name_path(name, name));
    }
  }
  return false;
}

// One parameter of a function, attributes and all, appended to `out`; only
// the `first` may be a receiver, and a `...` sets `variadic`. Inlined into
// the parameter list of both the exact parse and the recovery.
[[gnu::always_inline]] inline void Parser::parse_fn_param(List& out, bool first, bool& variadic) {
  out.append(parse_outer_attrs());
  // A receiver?
  TokenIndex i = pos_;
  bool reference = false;
  if (kind_at(i) == TokenKind::And) {
    reference = true;
    ++i;
    if (kind_at(i) == TokenKind::Lifetime) ++i;
  }
  if (kind_at(i) == TokenKind::KwMut) ++i;
  const bool receiver = kind_at(i) == TokenKind::KwSelfValue && kind_at(i + 1) != TokenKind::ColonColon;
  if (receiver) {
    if (!first) fail_at(i, "a method receiver must be the first parameter");
    const TokenIndex self_tok = i;
    pos_ = i + 1;
    if (!reference && eat_colon()) {
      out.append(parse_type(true));
    } else {
      // The implied type: `Self`, placed at the `self` keyword.
      out.add(name_path(self_tok, self_tok, kImpliedSelf));
    }
  } else if (at(TokenKind::DotDotDot)) {
    ++pos_;
    variadic = true;
  } else if (at(TokenKind::Ident) && (peek(1) == TokenKind::Lt || peek(1) == TokenKind::Shl)) {
    // An anonymous parameter of a generic type, `fn f(Vec<u8>)`.
    out.append(parse_type(true));
  } else {
    out.append(parse_pat_single());
    expect_colon();
    if (at(TokenKind::DotDotDot)) {
      ++pos_;
      variadic = true;
    } else {
      out.append(parse_type(true));
    }
  }
}

}  // namespace rscan::syntax
