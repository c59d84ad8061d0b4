// Fuzz target: any bytes as a Rust source file for the symbol scan. It must
// not crash, hang or leak; it accepts exactly what the lists' scan accepts,
// with the same message; its definition kinds, imports and paths are the
// lists'; every record lies within the source and names a parent before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/scan.h"
#include "scan/symbols.h"
#include "syntax/source.h"
#include "wire/lines.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  if (!rscan::is_valid_utf8(source)) return 0;
  rscan::Scan lists;
  std::string lists_error;
  const bool lists_ok = rscan::scan_source(source, lists, lists_error);
  rscan::SymbolScan s;
  std::string error;
  const bool ok = rscan::scan_symbols(source, {}, s, error);
  check(ok == lists_ok);
  if (!ok) {
    check(error == lists_error);
    return 0;
  }
  size_t d = 0;
  uint64_t lines = 1;
  for (char c : rscan::syntax::prepare_source(source)) lines += c == '\n';
  for (size_t i = 0; i < s.symbols.size(); ++i) {
    const rscan::Symbol& y = s.symbols[i];
    check(y.kind != rscan::SymbolKind::None);
    check(y.parent == rscan::kNoParent || y.parent < i);
    check(y.item_line >= 1 && y.item_line <= y.line && y.line <= y.end_line && y.end_line <= lines);
    check(y.column >= 1 && y.name.size > 0 && y.scope.size <= rscan::kMaxScope);
    if (y.kind >= rscan::SymbolKind::Const && y.kind <= rscan::SymbolKind::Union) {
      check(d < lists.definitions.size() && s.text(y.name) == lists.definitions[d]);
      ++d;
    }
  }
  check(d == lists.definitions.size());
  check(s.imports.size() == lists.import_pairs.size() && s.paths.size() == lists.paths.size());
  for (size_t i = 0; i < s.imports.size(); ++i) {
    check(s.text(s.imports[i].full_path) == lists.import_pairs[i].full_path);
    check(s.imports[i].line >= 1 && s.imports[i].line <= lines);
  }
  for (size_t i = 0; i < s.paths.size(); ++i) {
    check(s.paths[i].line == lists.paths[i].line && s.text(s.paths[i].text) == lists.paths[i].text);
  }
  return 0;
}
