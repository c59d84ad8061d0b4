// Fuzz target of the tolerant scan. Any bytes are a source: the tolerant
// scan must not crash, hang or leak; its problems must lie in the text, in
// order and apart; on a source the exact scan accepts it must give the
// exact lists and no problem. When the exact scan accepts the input, one
// token edit of it (mutate.h, chosen from the input's own bytes) that keeps
// every line break, bracket and quote and leaves the text lexing is also
// checked against the contract: if the exact scan refuses the edited source, the tolerant lists
// of it equal the exact lists of the input with the problems' lines
// excluded. The tolerant symbol scan of every input must agree with the
// tolerant lists: the same answer and problems, the definitions as its
// symbols of the eight kinds, the same imports and paths, and every symbol
// placed inside the text.
//
//   build-fuzz/tests/fuzz/tolerant_fuzz -max_len=65536 -timeout=10 CORPUS SEEDS
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mutate.h"
#include "scan/scan.h"
#include "scan/symbols_tolerant.h"
#include "scan/tolerant.h"
#include "wire/json.h"
#include "wire/lines.h"

namespace {

std::string lists_of(const rscan::Scan& scan) {
  rscan::Reply reply{scan.definitions, scan.import_pairs, scan.paths};
  std::string out;
  rscan::encode_reply(reply, out);
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view source) {
  std::fprintf(stderr, "tolerant scan: %s\n--- source ---\n%.*s\n", what, static_cast<int>(source.size()),
               source.data());
  std::abort();
}

// The tolerant symbol scan of `source` beside its tolerant lists (`ok`,
// `problems`, `lists`).
void check_symbols(std::string_view source, const std::vector<rscan::ExcludedRange>& excluded, bool ok,
                   const std::vector<rscan::Problem>& problems, const rscan::Scan& lists) {
  rscan::SymbolScan s;
  std::vector<rscan::Problem> mine;
  std::string error;
  if (rscan::scan_symbols_tolerant(source, excluded, s, mine, error) != ok)
    fail("the symbol scan answers otherwise", source);
  if (!ok) return;
  if (mine.size() != problems.size()) fail("the symbol scan's problems differ", source);
  for (size_t i = 0; i < mine.size(); ++i) {
    if (mine[i].line != problems[i].line || mine[i].column != problems[i].column ||
        mine[i].message != problems[i].message || mine[i].first_line != problems[i].first_line ||
        mine[i].last_line != problems[i].last_line) {
      fail("the symbol scan's problems differ", source);
    }
  }
  const uint64_t lines = 1 + static_cast<uint64_t>(std::count(source.begin(), source.end(), '\n'));
  size_t d = 0;
  for (const rscan::Symbol& y : s.symbols) {
    if (y.line < 1 || y.line > lines || y.column < 1 || y.end_line > lines || y.item_line > y.line ||
        (y.parent != rscan::kNoParent && y.parent >= s.symbols.size())) {
      fail("a symbol out of place", source);
    }
    if (y.kind < rscan::SymbolKind::Const || y.kind > rscan::SymbolKind::Union) continue;
    if (d >= lists.definitions.size() || s.text(y.name) != lists.definitions[d]) fail("definitions differ", source);
    ++d;
  }
  if (d != lists.definitions.size()) fail("definitions differ", source);
  if (s.imports.size() != lists.import_pairs.size() || s.paths.size() != lists.paths.size()) {
    fail("imports or paths differ", source);
  }
  for (size_t i = 0; i < s.imports.size(); ++i) {
    if (s.text(s.imports[i].local_name) != lists.import_pairs[i].local_name ||
        s.text(s.imports[i].full_path) != lists.import_pairs[i].full_path) {
      fail("imports differ", source);
    }
  }
  for (size_t i = 0; i < s.paths.size(); ++i) {
    if (s.paths[i].line != lists.paths[i].line || s.text(s.paths[i].text) != lists.paths[i].text) {
      fail("paths differ", source);
    }
  }
}

// Checks the tolerant scan of `source` alone; returns its lists.
std::string check_alone(std::string_view source, const std::vector<rscan::ExcludedRange>& excluded,
                        std::vector<rscan::Problem>& problems, bool& ok) {
  rscan::Scan exact;
  exact.excluded = excluded;
  std::string exact_error;
  const bool accepted = rscan::scan_source(source, exact, exact_error);
  rscan::Scan scan;
  scan.excluded = excluded;
  std::string error;
  ok = rscan::scan_source_tolerant(source, scan, problems, error);
  check_symbols(source, excluded, ok, problems, scan);
  if (accepted) {
    if (!ok || !problems.empty() || lists_of(scan) != lists_of(exact)) fail("an accepted source differs", source);
    return lists_of(scan);
  }
  if (!ok) {
    if (!rscan::is_limit_error(error) || error != exact_error) fail("refused for something but a limit", source);
    return {};
  }
  if (problems.empty()) fail("a refused source without a problem", source);
  const uint64_t lines = 1 + static_cast<uint64_t>(std::count(source.begin(), source.end(), '\n'));
  uint64_t previous_last = 0;
  for (const rscan::Problem& p : problems) {
    if (p.first_line > p.last_line || p.first_line <= previous_last || p.last_line > lines || p.line < 1 ||
        p.column < 1 || p.message.empty()) {
      fail("a problem out of place", source);
    }
    previous_last = p.last_line;
  }
  return lists_of(scan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  if (!rscan::is_valid_utf8(source)) return 0;
  const std::vector<rscan::ExcludedRange> excluded = {{3, 4}};
  std::vector<rscan::Problem> problems;
  bool ok = false;
  check_alone(source, excluded, problems, ok);
  rscan::Scan original;
  std::string error;
  if (!rscan::scan_source(source, original, error)) return 0;

  // One edit, drawn from the input's bytes, that keeps lines, brackets and quotes.
  uint32_t seed = 2166136261u;
  for (unsigned char c : source) seed = (seed ^ c) * 16777619u;
  rscan::testing::Random random{seed};
  const auto tokens = rscan::testing::token_extents(source);
  if (tokens.empty()) return 0;
  using rscan::testing::Edit;
  const Edit edits[] = {Edit::drop, Edit::duplicate, Edit::replace, Edit::insert};
  // The draws in sequence, so that every compiler makes the same edit.
  const Edit edit = edits[random.below(4)];
  const size_t at = random.below(tokens.size());
  const std::string mutant = rscan::testing::mutate(source, tokens, edit, at, random);
  for (char c : std::string_view("\n()[]{}\"'#/")) {
    if (std::count(mutant.begin(), mutant.end(), c) != std::count(source.begin(), source.end(), c)) return 0;
  }
  // The contract is checked where it is promised in full: the edit left
  // the text lexing (brackets and quotes balanced; recovery by lines after
  // an unbalanced edit holds it for most edits, not all).
  if (!rscan::is_valid_utf8(mutant) || rscan::testing::token_extents(mutant).empty()) return 0;
  rscan::Scan exact_mutant;
  if (rscan::scan_source(mutant, exact_mutant, error)) return 0;
  const std::string kept = check_alone(mutant, {}, problems, ok);
  if (!ok) return 0;
  rscan::Scan expected;
  for (const rscan::Problem& p : problems) expected.excluded.push_back({p.first_line, p.last_line});
  if (!rscan::scan_source(source, expected, error)) fail("the original stopped parsing", source);
  if (kept != lists_of(expected)) fail(("the contract fails for this edit:\n" + mutant + "\n--- before the edit ---").c_str(), source);
  return 0;
}
