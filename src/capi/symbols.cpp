// The C interface of the symbol scan (the "Symbols" part of rscan.h): the
// scan's records in C form in one handle, which takes over the scan's block
// of strings.
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "capi/results.h"
#include "rscan/rscan.h"
#include "syntax/pages.h"
#include "scan/symbols.h"
#include "scan/symbols_tolerant.h"
#include "wire/lines.h"

static_assert(sizeof(rscan_range) == sizeof(rscan::ExcludedRange) &&
              offsetof(rscan_range, first) == offsetof(rscan::ExcludedRange, first) &&
              offsetof(rscan_range, last) == offsetof(rscan::ExcludedRange, last));

// The public kind values are the kind table's order.
static_assert(RSCAN_SYMBOL_CONST == static_cast<int>(rscan::SymbolKind::Const));
static_assert(RSCAN_SYMBOL_UNION == static_cast<int>(rscan::SymbolKind::Union));
static_assert(RSCAN_SYMBOL_MODULE == static_cast<int>(rscan::SymbolKind::Module));
static_assert(RSCAN_SYMBOL_IMPL == static_cast<int>(rscan::SymbolKind::Impl));
static_assert(RSCAN_SYMBOL_METHOD == static_cast<int>(rscan::SymbolKind::Method));
static_assert(RSCAN_SYMBOL_FIELD == static_cast<int>(rscan::SymbolKind::Field));
static_assert(RSCAN_SYMBOL_FOREIGN_TYPE == static_cast<int>(rscan::SymbolKind::ForeignType));
static_assert(RSCAN_SYMBOL_FOREIGN_TYPE == rscan::kSymbolKindCount);
static_assert(RSCAN_SYMBOL_PUB == rscan::kSymbolPub && RSCAN_SYMBOL_OUT_OF_LINE == rscan::kSymbolOutOfLine);

struct rscan_symbols {
  // For a source that was not accepted: the lists' result for it, which
  // holds the error (the two scans share the parser, so they fail alike).
  rscan_result* error = nullptr;
  std::vector<rscan_symbol> symbols;
  std::vector<rscan_import> imports;
  std::vector<rscan_path> paths;
  // Every string, each followed by a NUL byte (the scan's pool).
  std::string strings;
  // A tolerant scan's problems, and their C form, which points into them.
  std::vector<rscan::Problem> problems;
  std::vector<rscan_problem> problem_views;

  ~rscan_symbols() { rscan_result_free(error); }
};

namespace {

// Each thread's scan records, kept for its next scan.
struct SymbolWorkspace {
  rscan::SymbolScan scan;
  std::vector<rscan::ExcludedRange> excluded;
  std::string error;
  std::vector<rscan::Problem> problems;

  void release_large() {
    constexpr size_t kKeep = size_t{1} << 20;
    if (scan.strings.capacity() > kKeep || scan.symbols.capacity() * sizeof(rscan::Symbol) > kKeep ||
        scan.paths.capacity() * sizeof(rscan::PathAt) > kKeep) {
      scan = rscan::SymbolScan();
    }
  }
};

SymbolWorkspace& workspace() {
  thread_local SymbolWorkspace w;
  return w;
}

// The records in C form. Their strings are the scan's pool, which the
// result takes over as it is: every string in it ends with a NUL byte.
void take_records(rscan::SymbolScan& scan, rscan_symbols& r) {
  r.strings.swap(scan.strings);
  const char* pool = r.strings.data();
  const auto str = [pool](rscan::TextSpan span) {
    return span.size == 0 ? rscan_string{"", 0} : rscan_string{pool + span.offset, span.size};
  };
  r.symbols.resize(scan.symbols.size());
  for (size_t i = 0; i < scan.symbols.size(); ++i) {
    const rscan::Symbol& s = scan.symbols[i];
    rscan_symbol& c = r.symbols[i];
    c.kind = static_cast<int>(s.kind);
    c.flags = s.flags;
    c.parent = s.parent == rscan::kNoParent ? RSCAN_NO_PARENT : s.parent;
    c.line = s.line;
    c.column = s.column;
    c.item_line = s.item_line;
    c.end_line = s.end_line;
    c.name = str(s.name);
    c.scope = str(s.scope);
    c.detail = str(s.detail);
    c.trait_path = str(s.trait_path);
  }
  r.imports.resize(scan.imports.size());
  for (size_t i = 0; i < scan.imports.size(); ++i) {
    const rscan::ImportAt& s = scan.imports[i];
    r.imports[i] = rscan_import{s.line, s.column, str(s.local_name), str(s.full_path), s.is_pub ? 1 : 0};
  }
  r.paths.resize(scan.paths.size());
  for (size_t i = 0; i < scan.paths.size(); ++i) {
    const rscan::PathAt& s = scan.paths[i];
    r.paths[i] = rscan_path{s.line, s.column, str(s.text)};
  }
}

// A tolerant scan's problems, taken over from the thread, in C form.
[[gnu::cold, gnu::noinline]] void take_problems(std::vector<rscan::Problem>& problems, rscan_symbols& r) {
  r.problems.swap(problems);
  problems.clear();
  r.problem_views.reserve(r.problems.size());
  for (const rscan::Problem& p : r.problems) {
    r.problem_views.push_back(
        rscan_problem{p.line, p.column, p.message.c_str(), p.message.size(), p.first_line, p.last_line});
  }
}

template <bool tolerant>
void scan_into(rscan_symbols& r, const char* source, size_t length, const rscan_range* excluded,
               size_t excluded_count, unsigned lists) {
  const std::string_view text(source != nullptr ? source : "", length);
  SymbolWorkspace& w = workspace();
  bool ok = text.size() < UINT32_MAX && rscan::is_valid_utf8(text);
  const bool scanned = ok;
  if (ok) {
    const auto* ranges = reinterpret_cast<const rscan::ExcludedRange*>(excluded);
    w.excluded.assign(ranges, ranges + excluded_count);
    // The result takes the strings' block: start the next one at about
    // what real code needs.
    w.scan.strings.reserve(text.size() / 4 + 256);
    ok = tolerant ? rscan::scan_symbols_tolerant(text, w.excluded, w.scan, w.problems, w.error, lists)
                  : rscan::scan_symbols(text, w.excluded, w.scan, w.error, lists);
  }
  if (ok) {
    take_records(w.scan, r);
    if (tolerant && !w.problems.empty()) take_problems(w.problems, r);
  } else {
    // The lists' scan of the same source fails in the same way and words
    // the error as the filter does.
    // A tolerant scan fails only at a limit, which recovery may have met
    // past the first error: its own message is the answer.
    r.error = tolerant && scanned ? rscan::capi::scan_error_result(w.error)
                                  : rscan_scan_ranges(source, length, excluded, excluded_count);
    if (r.error == nullptr) throw std::bad_alloc();
  }
  w.scan.clear();
  w.release_large();
}

template <typename T>
const T* records(const rscan_symbols* s, const std::vector<T> rscan_symbols::*list, size_t* count) {
  const size_t n = s != nullptr ? (s->*list).size() : 0;
  if (count != nullptr) *count = n;
  return n != 0 ? (s->*list).data() : nullptr;
}

}  // namespace

rscan_symbols* rscan_scan_symbols(const char* source, size_t length, const rscan_range* excluded,
                                  size_t excluded_count) {
  return rscan_scan_symbols_with(source, length, excluded, excluded_count, RSCAN_WITH_IMPORTS | RSCAN_WITH_PATHS);
}

namespace {

// The exact and the tolerant scan are made apart, so that the exact one is
// the code it was before the tolerant one joined it.
template <bool tolerant>
rscan_symbols* symbol_scan(const char* source, size_t length, const rscan_range* excluded, size_t excluded_count,
                           unsigned lists) {
  auto* r = new (std::nothrow) rscan_symbols;
  if (r == nullptr) return nullptr;
  // Arguments the lists' scan refuses are refused alike, with its message,
  // before anything is read through them.
  if ((source == nullptr && length != 0) || (excluded == nullptr && excluded_count != 0) ||
      excluded_count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(rscan_range) ||
      (source != nullptr && reinterpret_cast<uintptr_t>(source) > UINTPTR_MAX - length) ||
      (excluded != nullptr &&
       reinterpret_cast<uintptr_t>(excluded) > UINTPTR_MAX - excluded_count * sizeof(rscan_range))) {
    r->error = rscan_scan_ranges(source, length, excluded, excluded_count);
    if (r->error == nullptr) {
      delete r;
      return nullptr;
    }
    return r;
  }
  size_t exhausted = 0;
  try {
    // The scan layer's buffers throw rather than abort when they cannot
    // grow, and are left ready for this thread's next scan.
    const rscan::syntax::ThrowWhenExhausted throws;
    scan_into<tolerant>(
        *r, source, length, excluded, excluded_count,
        (lists & RSCAN_WITH_IMPORTS ? rscan::kWithImports : 0) | (lists & RSCAN_WITH_PATHS ? rscan::kWithPaths : 0));
    return r;
  } catch (const rscan::syntax::PagesExhausted& e) {
    exhausted = e.size();
  } catch (const std::exception&) {
    // Only allocation can fail here.
  }
  workspace().scan.clear();
  workspace().problems.clear();
  delete r;
  r = new (std::nothrow) rscan_symbols;
  if (r == nullptr) return nullptr;
  r->error = rscan::capi::out_of_memory_result(exhausted);
  if (r->error == nullptr) {
    delete r;
    return nullptr;
  }
  return r;
}

}  // namespace

rscan_symbols* rscan_scan_symbols_with(const char* source, size_t length, const rscan_range* excluded,
                                       size_t excluded_count, unsigned lists) {
  return symbol_scan<false>(source, length, excluded, excluded_count, lists);
}

rscan_symbols* rscan_scan_symbols_tolerant(const char* source, size_t length, const rscan_range* excluded,
                                           size_t excluded_count) {
  return symbol_scan<true>(source, length, excluded, excluded_count, RSCAN_WITH_IMPORTS | RSCAN_WITH_PATHS);
}

rscan_symbols* rscan_scan_symbols_tolerant_with(const char* source, size_t length, const rscan_range* excluded,
                                                size_t excluded_count, unsigned lists) {
  return symbol_scan<true>(source, length, excluded, excluded_count, lists);
}

size_t rscan_symbols_problem_count(const rscan_symbols* symbols) {
  return symbols != nullptr ? symbols->problem_views.size() : 0;
}

const rscan_problem* rscan_symbols_problem(const rscan_symbols* symbols, size_t index) {
  if (symbols == nullptr || index >= symbols->problem_views.size()) return nullptr;
  return &symbols->problem_views[index];
}

void rscan_symbols_free(rscan_symbols* symbols) { delete symbols; }

int rscan_symbols_ok(const rscan_symbols* symbols) { return symbols != nullptr && symbols->error == nullptr ? 1 : 0; }

const char* rscan_symbols_error_message(const rscan_symbols* symbols, size_t* length) {
  return rscan_result_error_message(symbols != nullptr ? symbols->error : nullptr, length);
}

int rscan_symbols_error_kind(const rscan_symbols* symbols) {
  return rscan_result_error_kind(symbols != nullptr ? symbols->error : nullptr);
}

uint64_t rscan_symbols_error_line(const rscan_symbols* symbols) {
  return rscan_result_error_line(symbols != nullptr ? symbols->error : nullptr);
}

uint64_t rscan_symbols_error_column(const rscan_symbols* symbols) {
  return rscan_result_error_column(symbols != nullptr ? symbols->error : nullptr);
}

const rscan_symbol* rscan_symbols_symbols(const rscan_symbols* symbols, size_t* count) {
  return records(symbols, &rscan_symbols::symbols, count);
}

const rscan_import* rscan_symbols_imports(const rscan_symbols* symbols, size_t* count) {
  return records(symbols, &rscan_symbols::imports, count);
}

const rscan_path* rscan_symbols_paths(const rscan_symbols* symbols, size_t* count) {
  return records(symbols, &rscan_symbols::paths, count);
}

const char* rscan_symbol_kind_name(int kind) {
  if (kind < 1 || kind > rscan::kSymbolKindCount) return "";
  return rscan::symbol_kind_text(static_cast<rscan::SymbolKind>(kind)).data();
}

char rscan_symbol_kind_letter(int kind) {
  if (kind < 1 || kind > rscan::kSymbolKindCount) return 0;
  return rscan::symbol_kind_letter(static_cast<rscan::SymbolKind>(kind));
}

const char* rscan_symbol_kind_tag_name(int kind) {
  if (kind < 1 || kind > rscan::kSymbolKindCount) return "";
  return rscan::symbol_kind_tag_name(static_cast<rscan::SymbolKind>(kind)).data();
}
