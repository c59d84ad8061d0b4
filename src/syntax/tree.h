// The syntax tree of one source file, as the scan sees it.
//
// The parser checks the whole grammar, but keeps only what the scan can
// observe: items, members, paths with their generic arguments, use trees,
// attributes and unparsed constructs. Every other construct (an expression,
// a type, a pattern, a signature...) is a `Group` node whose children are its
// parts in the order the scan visits them. That order is the source order
// except where the parser puts a construct's parts in scan order on purpose:
// attributes first (outer, then the inner ones at the start of its body),
// generic parameters together with the whole `where` clause, an `impl`'s
// trait path before its self type.
//
// Parts that the scan never looks at (literals, bindings, lifetimes, names
// being defined) are checked by the parser and then left out, so a group
// with nothing inside is not built at all. All nodes live in the request's
// `Arena`; children are a singly linked list (`child`, then each `next`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "syntax/token.h"

namespace rscan::syntax {

// Kinds from Group on are short nodes (see Node): all they need is a
// first token and children.
enum class NodeKind : uint8_t {
  // The whole file: its inner attributes, then its items.
  File,
  // An item (`fn`, `struct`, `mod`, a macro invocation...). `name` is the
  // token of the name it defines, or kNoToken. `first`/`last` are its
  // extent, outer attributes included. Children: its parts in scan order.
  Item,
  // A `use` declaration; its one child is the use tree. Nothing else of it
  // (attributes, visibility) is kept.
  UseItem,
  // A member of an `impl` block, trait or foreign block. Not an item: the
  // scan walks its children but never tests or defines it.
  Member,
  // A construct the parser accepts but keeps only as tokens `first`..`last`
  // (an unparsed item, member, expression, pattern, type or bound).
  Unparsed,
  // An attribute: its path, then the expression of the `path = expr` form.
  Attribute,
  // The use tree `name as alias`: `first` and `name` are the name, `last`
  // is the alias token.
  UseRename,
  // Any other construct: children are its parts in scan order.
  Group,
  // A path. `first` is its first token (the leading `::` if written, or
  // the first segment's name, or in `<T as Tr>::x` the first token of `Tr`).
  // Children: its segments.
  Path,
  // A path of one segment without generic arguments and without a leading
  // `::` (`x`, `self`, `Vec`), the commonest node of all, in one node: it
  // stands for a Path and its one Segment. Its name is `first`; `flags`
  // are the segment's. No children.
  NamePath,
  // One segment of a path; its name (`first`) is its identifier token (an
  // Ident, `self`, `Self`, `super`, `crate`, `try`, `unsafe`, or a doc
  // comment token, which reads "doc"). With kImpliedSelf the segment is the
  // implied `Self` of a receiver, placed at the `self` token. Children: its
  // generic arguments.
  Segment,
  // Use trees. UsePath: `name::subtree` (one child). UseName: `name`. Their
  // name is `first`. UseGlob: `*`. UseGroup: `{...}` from its `first` token
  // to that token's partner; children are the subtrees.
  UsePath,
  UseName,
  UseGlob,
  UseGroup,
};

inline constexpr bool is_short_node(NodeKind kind) { return kind >= NodeKind::Group; }

// Node flags.
inline constexpr uint8_t kImpliedSelf = 1;

struct Node;

// A node's link to another node of its tree, or to none. It reads and is
// assigned like a `Node*`, but holds a 32-bit offset in 4-byte units from
// itself: every node of a tree lies in the arena's one region of at most
// 8 GiB (arena.h), so the offset always fits. A node therefore must live in
// an Arena; copying a link (or a node) re-bases the offset to the copy's own
// address.
class NodeLink {
 public:
  NodeLink() = default;
  NodeLink(const NodeLink& other) { set(other.get()); }
  NodeLink& operator=(const NodeLink& other) {
    set(other.get());
    return *this;
  }
  NodeLink& operator=(Node* node) {
    set(node);
    return *this;
  }

  Node* get() const {
    return offset_ == 0 ? nullptr : reinterpret_cast<Node*>(origin() + static_cast<intptr_t>(offset_) * 4);
  }
  operator Node*() const { return get(); }  // NOLINT(google-explicit-constructor): reads like a pointer
  Node* operator->() const { return get(); }

 private:
  intptr_t origin() const { return reinterpret_cast<intptr_t>(this); }
  void set(Node* node) {
    offset_ = node == nullptr ? 0 : static_cast<int32_t>((reinterpret_cast<intptr_t>(node) - origin()) / 4);
  }

  int32_t offset_ = 0;
};

// 24 bytes, 16 for a short node (is_short_node), 12 for a NamePath: on
// dense code nearly every identifier is a path (one NamePath node), so the
// size of a node is most of a tree's memory. A short node is the first 16
// bytes of a Node and has no `last` or `name` fields: read them through
// `name_token` and `last_token`, which know from the kind whether they are
// there. A NamePath, which never has children, is the first 12 bytes and
// has no `child` either.
struct Node {
  NodeKind kind;
  uint8_t flags;
  NodeLink next;
  TokenIndex first;
  NodeLink child;
  // Full nodes only.
  TokenIndex last;
  TokenIndex name;

  // The node's children, or none; a NamePath has none (and no `child`).
  const Node* first_child() const { return kind == NodeKind::NamePath ? nullptr : child.get(); }
  // The token of the name the node carries, or kNoToken.
  TokenIndex name_token() const {
    if (!is_short_node(kind)) return name;
    return kind == NodeKind::NamePath || kind == NodeKind::Segment || kind == NodeKind::UsePath ||
                   kind == NodeKind::UseName
               ? first
               : kNoToken;
  }
  // The node's last token; a short node's is its first, but for a UseGroup,
  // whose last is the partner of its first.
  TokenIndex last_token() const { return is_short_node(kind) ? first : last; }
};
static_assert(sizeof(Node) == 24 && alignof(Node) == 4);
inline constexpr size_t kShortNodeSize = 16;
static_assert(offsetof(Node, child) + sizeof(NodeLink) == kShortNodeSize);
inline constexpr size_t kNamePathSize = 12;
static_assert(offsetof(Node, child) == kNamePathSize);

// A parsed file: the tree and the token array its nodes refer to.
struct SyntaxTree {
  std::string_view text;  // the prepared text
  const TokenArray* tokens = nullptr;
  Node* root = nullptr;

  // Tokens lie within the text, so no bounds check is needed.
  std::string_view token_text(TokenIndex i) const {
    return tokens->text_of(text, i);
  }
};

// The text of a path segment, a NamePath or a use-tree name as it appears
// in replies.
inline std::string_view name_text(const SyntaxTree& tree, const Node& node) {
  if (node.flags & kImpliedSelf) return "Self";
  const TokenIndex name = node.name_token();
  TokenKind k = (*tree.tokens)[name].kind;
  if (k == TokenKind::DocOuter || k == TokenKind::DocInner) return "doc";
  return tree.token_text(name);
}

}  // namespace rscan::syntax
