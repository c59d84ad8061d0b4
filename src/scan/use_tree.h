// The flattening of a `use` tree into (local name, full path) pairs, shared
// by the lists' walk and the symbol walk so that both give the same pairs
// in the same order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/tree.h"

namespace rscan {

// A use subtree still to flatten, with the length of the prefix it sees.
struct UseFrame {
  const syntax::Node* node;
  size_t prefix_len;
};

// Calls `emit(token, local, prefix, name)` for each pair of the use tree
// `root`, depth first and left to right; the pair's full path is `prefix`
// followed by `name`, and `token` is where its local name is written.
// `prefix` holds the names of the enclosing path segments, each followed by
// "::"; each subtree sees the prefix of its own position. `prefix` and
// `stack` are the caller's, reused from one declaration to the next.
template <typename Emit>
void flatten_use_tree(const syntax::SyntaxTree& tree, const syntax::Node* root, std::string& prefix,
                      std::vector<UseFrame>& stack, Emit&& emit) {
  using syntax::Node;
  using syntax::NodeKind;
  stack.clear();
  stack.push_back({root, 0});
  while (!stack.empty()) {
    const UseFrame f = stack.back();
    stack.pop_back();
    prefix.resize(f.prefix_len);
    const Node* n = f.node;
    switch (n->kind) {
      case NodeKind::UsePath:
        prefix += syntax::name_text(tree, *n);
        prefix += "::";
        stack.push_back({n->child, prefix.size()});
        break;
      case NodeKind::UseName: {
        const std::string_view name = syntax::name_text(tree, *n);
        emit(n->first, name, std::string_view(prefix), name);
        break;
      }
      case NodeKind::UseRename:
        emit(n->last, tree.token_text(n->last), std::string_view(prefix), syntax::name_text(tree, *n));
        break;
      case NodeKind::UseGlob: {
        std::string_view path = prefix;
        while (path.ends_with("::")) path.remove_suffix(2);
        emit(n->first, std::string_view("*"), path, std::string_view(""));
        break;
      }
      case NodeKind::UseGroup: {
        // Push the members in reverse so they pop in source order.
        const size_t mark = stack.size();
        for (const Node* c = n->child; c; c = c->next) stack.push_back({c, f.prefix_len});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace rscan
