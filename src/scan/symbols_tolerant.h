// The tolerant symbol scan: the symbols, imports and paths of a source in
// the middle of an edit, with the places it could not read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan/symbols.h"
#include "scan/tolerant.h"

namespace rscan {

// Scans `source` as scan_symbols does when it parses. When it does not,
// recovers as scan_source_tolerant does (the same problems, in line order,
// in `problems`) and walks what was kept with the symbol walk, with the
// problems' regions added to `excluded`: outside them, `out` holds exactly
// what scan_symbols gives for the valid file that differs from `source`
// only inside those lines, with the same ranges excluded. A kept item whose
// header lies in a region (a function or `impl` whose body was kept) is read
// from the text as it is: its kind and name are those of the valid file,
// but its flags, its first line and an impl's texts (and the scope of what
// it holds) are read from the damaged header. Returns false, with the
// message in `error`, where the exact scan's limits stop it (a source of
// 4 GiB or more, nesting deeper than the parser takes). `out` and
// `problems` are cleared first.
[[nodiscard]] bool scan_symbols_tolerant(std::string_view source, const std::vector<ExcludedRange>& excluded,
                                         SymbolScan& out, std::vector<Problem>& problems, std::string& error,
                                         unsigned lists = kWithImports | kWithPaths);

}  // namespace rscan
