#include "syntax/tree_dump.h"

#include <algorithm>
#include <vector>

namespace rscan::syntax {

namespace {

std::string_view kind_name(NodeKind kind) {
  switch (kind) {
    case NodeKind::File:
      return "File";
    case NodeKind::Item:
      return "Item";
    case NodeKind::UseItem:
      return "UseItem";
    case NodeKind::Member:
      return "Member";
    case NodeKind::Unparsed:
      return "Unparsed";
    case NodeKind::Attribute:
      return "Attribute";
    case NodeKind::Group:
      return "Group";
    case NodeKind::Path:
      return "Path";
    case NodeKind::NamePath:
      return "Path";
    case NodeKind::Segment:
      return "Segment";
    case NodeKind::UsePath:
      return "UsePath";
    case NodeKind::UseName:
      return "UseName";
    case NodeKind::UseRename:
      return "UseRename";
    case NodeKind::UseGlob:
      return "UseGlob";
    case NodeKind::UseGroup:
      return "UseGroup";
  }
  return "?";
}

class Dumper {
 public:
  explicit Dumper(const SyntaxTree& tree) : tree_(tree) {
    // Offsets at which each line starts, for the line of a token.
    starts_.push_back(0);
    for (size_t i = 0; i < tree.text.size(); ++i) {
      if (tree.text[i] == '\n') starts_.push_back(static_cast<uint32_t>(i + 1));
    }
  }

  // A token's text on one line: line ends and tabs are written as escapes.
  static void text(std::string& out, std::string_view s) {
    for (char c : s) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += c;
      }
    }
  }

  // The token's text and the line it starts on: `fn@3`.
  void token(std::string& out, TokenIndex t) const {
    uint32_t start = (*tree_.tokens)[t].start;
    size_t line = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), start) - starts_.begin());
    text(out, tree_.token_text(t));
    out += '@';
    out += std::to_string(line);
  }

  // One line for the node at `depth` (two for a NamePath).
  void node(std::string& out, const Node& n, size_t depth) const {
    out += kind_name(n.kind);
    const TokenIndex last = n.kind == NodeKind::UseGroup ? tree_.tokens->partner(n.first) : n.last_token();
    const TokenIndex name = n.name_token();
    if (n.first != kNoToken) {
      out += ' ';
      token(out, n.first);
      if (last != kNoToken && last != n.first) {
        out += "..";
        token(out, last);
      }
    }
    if (n.kind == NodeKind::NamePath) {
      // Shown as the Path and the one Segment it stands for.
      out += '\n';
      out.append(2 * depth + 2, ' ');
      out += "Segment ";
      token(out, name);
      if (n.flags & kImpliedSelf) out += " implied-self";
      return;
    }
    // A name that is the node's only token is shown once, as its extent.
    bool name_is_extent = name == n.first && (last == kNoToken || last == n.first);
    if (name != kNoToken && !name_is_extent) {
      out += " name=";
      text(out, tree_.token_text(name));
    }
    if (n.kind == NodeKind::UseRename) {
      out += " alias=";
      text(out, tree_.token_text(last));
    }
    if (n.flags & kImpliedSelf) out += " implied-self";
  }

 private:
  const SyntaxTree& tree_;
  std::vector<uint32_t> starts_;
};

}  // namespace

std::string dump_tree(const SyntaxTree& tree) {
  std::string out;
  if (!tree.root) return out;
  Dumper dumper(tree);
  // Each entry is the next node still to print at one depth (the entry's
  // index in the stack).
  std::vector<const Node*> stack{tree.root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    if (!n) {
      stack.pop_back();
      continue;
    }
    stack.back() = n->next;
    out.append(2 * (stack.size() - 1), ' ');
    dumper.node(out, *n, stack.size() - 1);
    out += '\n';
    stack.push_back(n->first_child());
  }
  return out;
}

}  // namespace rscan::syntax
