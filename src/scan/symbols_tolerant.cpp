// The tolerant symbol scan: the exact symbol scan first, whose answer stands
// when it parses the source or meets a limit; otherwise the recovery of the
// tolerant lists, with the symbol walk over the tree it kept.
#include "scan/symbols_tolerant.h"

#include "scan/refused_lex.h"

namespace rscan {

namespace {

struct SymbolWalkContext {
  SymbolScan* out;
  unsigned lists;
};

void walk_kept(void* context, const std::vector<ExcludedRange>& excluded, const syntax::SyntaxTree& tree,
               const syntax::LineTable& lines, const std::vector<syntax::DamagedSpan>& damaged) {
  const SymbolWalkContext& c = *static_cast<const SymbolWalkContext*>(context);
  walk_symbols_tree(*c.out, excluded, tree, lines, c.lists, &damaged);
}

}  // namespace

bool scan_symbols_tolerant(std::string_view source, const std::vector<ExcludedRange>& excluded, SymbolScan& out,
                           std::vector<Problem>& problems, std::string& error, unsigned lists) {
  problems.clear();
  // The recovery takes the tokens the exact attempt made.
  const KeepRefusedLex keep;
  if (scan_symbols(source, excluded, out, error, lists)) return true;
  if (is_limit_error(error)) return false;
  error.clear();
  out.clear();
  SymbolWalkContext context{&out, lists};
  if (recover_source(source, excluded, problems, error, walk_kept, &context)) return true;
  out.clear();
  return false;
}

}  // namespace rscan
