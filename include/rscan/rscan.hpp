// rscan for C++ (C++17 and later): a header-only wrapper over the C
// interface of rscan/rscan.h.
//
//   rscan::Result result = rscan::scan(source, excluded);
//   if (!result) {
//     std::cerr << result.error_message() << '\n';  // also error_kind(),
//     return 1;                                     // error_line(), ...
//   }
//   for (std::string_view name : result.definitions()) ...
//   for (rscan::Import i : result.imports()) ... i.local_name, i.full_path
//   for (rscan::Path p : result.paths()) ... p.line, p.text
//
// A Result owns its handle and is move-only. Every std::string_view it gives
// views memory the result owns: it stays valid while the result lives, also
// after the result is moved (the handle moves, the memory does not), and
// ends when the result is destroyed or assigned to. A source that is not
// accepted is a value (a Result whose ok() is false), as in the C interface,
// and so is an argument the library refuses (ErrorKind::invalid_argument);
// only running out of memory throws, as std::bad_alloc.
//
// Thread safety is that of the C interface: scans on any number of threads
// at once; a Result may be read from several threads at once.
#ifndef RSCAN_RSCAN_HPP
#define RSCAN_RSCAN_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "rscan/rscan.h"

namespace rscan {

// Lines `first` to `last`, both inclusive, counted from 1; a range whose
// first line is greater than its last matches nothing.
using Range = rscan_range;

// Why a source was not accepted. Later versions may add kinds: a kind not
// listed here is a failure too. rscan::scan throws std::bad_alloc rather
// than return out_of_memory, which only a Result made from a C handle holds.
enum class ErrorKind : int {
  none = RSCAN_ERROR_NONE,
  not_rust = RSCAN_ERROR_NOT_RUST,
  too_deep = RSCAN_ERROR_TOO_DEEP,
  not_utf8 = RSCAN_ERROR_NOT_UTF8,
  too_large = RSCAN_ERROR_TOO_LARGE,
  out_of_memory = RSCAN_ERROR_OUT_OF_MEMORY,
  invalid_argument = RSCAN_ERROR_INVALID_ARGUMENT,
};

// One name a `use` declaration brings into scope.
struct Import {
  std::string_view local_name;
  std::string_view full_path;
};

// One path the source mentions, with the line (from 1) it begins on.
struct Path {
  std::uint64_t line;
  std::string_view text;
};

namespace detail {

inline std::string_view view(const char* data, std::size_t length) {
  return data != nullptr ? std::string_view(data, length) : std::string_view();
}

struct DefinitionAt {
  using handle = rscan_result;
  using value_type = std::string_view;
  static std::size_t count(const rscan_result* r) { return rscan_result_definition_count(r); }
  static value_type at(const rscan_result* r, std::size_t i) {
    std::size_t length = 0;
    const char* data = rscan_result_definition(r, i, &length);
    return view(data, length);
  }
};

struct ImportAt {
  using handle = rscan_result;
  using value_type = Import;
  static std::size_t count(const rscan_result* r) { return rscan_result_import_count(r); }
  static value_type at(const rscan_result* r, std::size_t i) {
    std::size_t local_length = 0;
    std::size_t full_length = 0;
    const char* local = rscan_result_import_local_name(r, i, &local_length);
    const char* full = rscan_result_import_full_path(r, i, &full_length);
    return {view(local, local_length), view(full, full_length)};
  }
};

struct PathAt {
  using handle = rscan_result;
  using value_type = Path;
  static std::size_t count(const rscan_result* r) { return rscan_result_path_count(r); }
  static value_type at(const rscan_result* r, std::size_t i) {
    std::size_t length = 0;
    const char* data = rscan_result_path_text(r, i, &length);
    return {rscan_result_path_line(r, i), view(data, length)};
  }
};

}  // namespace detail

// One of a result's three lists: a view of the result (valid while it
// lives), indexed and iterable. Elements are returned by value: views and
// numbers.
template <typename At>
class List {
 public:
  using value_type = typename At::value_type;
  using size_type = std::size_t;

  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = typename At::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    // What operator-> returns: the element, held.
    struct arrow {
      value_type value;
      const value_type* operator->() const { return &value; }
    };

    iterator() = default;
    value_type operator*() const { return At::at(result_, index_); }
    arrow operator->() const { return arrow{At::at(result_, index_)}; }
    value_type operator[](difference_type n) const { return At::at(result_, index_ + static_cast<std::size_t>(n)); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    iterator& operator--() {
      --index_;
      return *this;
    }
    iterator operator--(int) {
      iterator old = *this;
      --index_;
      return old;
    }
    iterator& operator+=(difference_type n) {
      index_ += static_cast<std::size_t>(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      index_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.index_ != b.index_; }
    friend bool operator<(const iterator& a, const iterator& b) { return a.index_ < b.index_; }
    friend bool operator>(const iterator& a, const iterator& b) { return a.index_ > b.index_; }
    friend bool operator<=(const iterator& a, const iterator& b) { return a.index_ <= b.index_; }
    friend bool operator>=(const iterator& a, const iterator& b) { return a.index_ >= b.index_; }

   private:
    friend class List;
    iterator(const typename At::handle* result, std::size_t index) : result_(result), index_(index) {}

    const typename At::handle* result_ = nullptr;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;

  explicit List(const typename At::handle* result) : result_(result), size_(At::count(result)) {}

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The element at `index`, which must be below size().
  value_type operator[](size_type index) const { return At::at(result_, index); }
  iterator begin() const { return iterator(result_, 0); }
  iterator end() const { return iterator(result_, size_); }

 private:
  const typename At::handle* result_;
  std::size_t size_;
};

using Definitions = List<detail::DefinitionAt>;
using Imports = List<detail::ImportAt>;
using Paths = List<detail::PathAt>;

// The outcome of one scan, owning its rscan_result. A default-constructed or
// moved-from Result holds nothing: ok() is false and every list is empty.
class Result {
 public:
  Result() noexcept = default;
  // Takes ownership of `handle` (which may be NULL).
  explicit Result(rscan_result* handle) noexcept : handle_(handle) {}
  Result(Result&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      rscan_result_free(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { rscan_result_free(handle_); }

  // True when the source was accepted and the lists are filled.
  bool ok() const noexcept { return rscan_result_ok(handle_) != 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Why the source was not accepted: the filter's diagnostic without
  // "rscan: " (empty when accepted), its kind and place (see rscan.h).
  std::string_view error_message() const noexcept {
    std::size_t length = 0;
    const char* data = rscan_result_error_message(handle_, &length);
    return detail::view(data, length);
  }
  ErrorKind error_kind() const noexcept { return static_cast<ErrorKind>(rscan_result_error_kind(handle_)); }
  std::uint64_t error_line() const noexcept { return rscan_result_error_line(handle_); }
  std::uint64_t error_column() const noexcept { return rscan_result_error_column(handle_); }

  // The filter's reply line without its line feed; empty when not accepted.
  std::string_view reply_json() const noexcept {
    std::size_t length = 0;
    const char* data = rscan_result_reply_json(handle_, &length);
    return detail::view(data, length);
  }

  Definitions definitions() const { return Definitions(handle_); }
  Imports imports() const { return Imports(handle_); }
  Paths paths() const { return Paths(handle_); }

  // The C handle, still owned by this Result.
  const rscan_result* get() const noexcept { return handle_; }
  // Gives up ownership of the handle, which the caller then frees with
  // rscan_result_free.
  rscan_result* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  rscan_result* handle_ = nullptr;
};

// Scans one Rust source file with `count` excluded ranges at `excluded`
// (which may be null when `count` is 0). Throws std::bad_alloc when memory
// runs out (the thread can scan again once memory can be had); every other
// outcome is in the Result, a null `excluded` with a nonzero `count` as
// ErrorKind::invalid_argument.
inline Result scan(std::string_view source, const Range* excluded, std::size_t count) {
  Result result(rscan_scan_ranges(source.data(), source.size(), excluded, count));
  if (!result.get() || result.error_kind() == ErrorKind::out_of_memory) throw std::bad_alloc();
  return result;
}

inline Result scan(std::string_view source) { return scan(source, nullptr, 0); }

// As above, with the ranges from a contiguous container of Range
// (std::vector<rscan::Range>, std::array, a built-in array, std::span...).
template <typename Ranges, typename = std::enable_if_t<std::is_same_v<
                               std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const Ranges&>()))>>,
                               Range>>>
Result scan(std::string_view source, const Ranges& excluded) {
  return scan(source, std::data(excluded), std::size(excluded));
}

inline Result scan(std::string_view source, std::initializer_list<Range> excluded) {
  return scan(source, excluded.begin(), excluded.size());
}

// The library's version, "MAJOR.MINOR.PATCH".
inline std::string_view version() noexcept { return rscan_version(); }

// ---------------------------------------------------------------------------
// Symbols (library 1.2): every named thing with its kind and place, and the
// imports and paths with columns (see "Symbols" in rscan.h).
//
//   rscan::Symbols s = rscan::scan_symbols(source);
//   for (rscan::Symbol y : s.symbols())
//     std::cout << y.kind_name() << ' ' << y.name << ' ' << y.line << ':' << y.column << '\n';
//   for (rscan::SymbolImport i : s.imports()) ... i.local_name, i.line, i.is_pub
//   for (rscan::SymbolPath p : s.paths()) ... p.text, p.line, p.column
//
// Symbols owns its handle as Result does; the views it gives live as long.

enum class SymbolKind : int {
  constant = RSCAN_SYMBOL_CONST,
  enumeration = RSCAN_SYMBOL_ENUM,
  function = RSCAN_SYMBOL_FUNCTION,
  static_item = RSCAN_SYMBOL_STATIC,
  structure = RSCAN_SYMBOL_STRUCT,
  trait = RSCAN_SYMBOL_TRAIT,
  type_alias = RSCAN_SYMBOL_TYPE_ALIAS,
  union_item = RSCAN_SYMBOL_UNION,
  module = RSCAN_SYMBOL_MODULE,
  extern_crate = RSCAN_SYMBOL_EXTERN_CRATE,
  macro = RSCAN_SYMBOL_MACRO,
  impl = RSCAN_SYMBOL_IMPL,
  trait_alias = RSCAN_SYMBOL_TRAIT_ALIAS,
  method = RSCAN_SYMBOL_METHOD,
  assoc_const = RSCAN_SYMBOL_ASSOC_CONST,
  assoc_type = RSCAN_SYMBOL_ASSOC_TYPE,
  field = RSCAN_SYMBOL_FIELD,
  variant = RSCAN_SYMBOL_VARIANT,
  foreign_function = RSCAN_SYMBOL_FOREIGN_FUNCTION,
  foreign_static = RSCAN_SYMBOL_FOREIGN_STATIC,
  foreign_type = RSCAN_SYMBOL_FOREIGN_TYPE,
};

// The kind's name in JSON records ("function", "assoc_type"...), its tags
// file letter and long name.
inline std::string_view kind_name(SymbolKind kind) noexcept { return rscan_symbol_kind_name(static_cast<int>(kind)); }
inline char kind_letter(SymbolKind kind) noexcept { return rscan_symbol_kind_letter(static_cast<int>(kind)); }
inline std::string_view kind_tag_name(SymbolKind kind) noexcept {
  return rscan_symbol_kind_tag_name(static_cast<int>(kind));
}

struct Symbol {
  static constexpr std::size_t no_parent = RSCAN_NO_PARENT;
  SymbolKind kind;
  bool is_pub;
  bool out_of_line;
  // The index of the enclosing symbol, or no_parent.
  std::size_t parent;
  std::uint64_t line;
  std::uint64_t column;
  std::uint64_t item_line;
  std::uint64_t end_line;
  std::string_view name;
  std::string_view scope;
  std::string_view detail;
  std::string_view trait_path;

  std::string_view kind_name() const noexcept { return rscan::kind_name(kind); }
};

struct SymbolImport {
  std::uint64_t line;
  std::uint64_t column;
  std::string_view local_name;
  std::string_view full_path;
  bool is_pub;
};

struct SymbolPath {
  std::uint64_t line;
  std::uint64_t column;
  std::string_view text;
};

namespace detail {

inline std::string_view view(rscan_string s) { return std::string_view(s.data, s.length); }

inline Symbol convert(const rscan_symbol& s) {
  return {static_cast<SymbolKind>(s.kind),
          (s.flags & RSCAN_SYMBOL_PUB) != 0,
          (s.flags & RSCAN_SYMBOL_OUT_OF_LINE) != 0,
          s.parent,
          s.line,
          s.column,
          s.item_line,
          s.end_line,
          view(s.name),
          view(s.scope),
          view(s.detail),
          view(s.trait_path)};
}
inline SymbolImport convert(const rscan_import& s) {
  return {s.line, s.column, view(s.local_name), view(s.full_path), s.is_pub != 0};
}
inline SymbolPath convert(const rscan_path& s) { return {s.line, s.column, view(s.text)}; }

}  // namespace detail

// The records of one kind: a view over the handle's array (valid while the
// Symbols lives), indexed and iterable, elements returned by value.
template <typename C>
class Records {
 public:
  using value_type = decltype(detail::convert(std::declval<const C&>()));
  using size_type = std::size_t;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = typename Records::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    iterator() = default;
    value_type operator*() const { return detail::convert(*at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.at_ != b.at_; }

   private:
    friend class Records;
    explicit iterator(const C* at) : at_(at) {}
    const C* at_ = nullptr;
  };

  Records(const C* data, std::size_t size) : data_(data), size_(size) {}
  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The record at `index`, which must be below size().
  value_type operator[](size_type index) const { return detail::convert(data_[index]); }
  iterator begin() const { return iterator(data_); }
  iterator end() const { return iterator(data_ + size_); }

 private:
  const C* data_;
  std::size_t size_;
};

namespace detail {
struct SymbolProblemAt;
}  // namespace detail

// The outcome of one symbol scan, owning its rscan_symbols; move-only.
class Symbols {
 public:
  Symbols() noexcept = default;
  explicit Symbols(rscan_symbols* handle) noexcept : handle_(handle) {}
  Symbols(Symbols&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Symbols& operator=(Symbols&& other) noexcept {
    if (this != &other) {
      rscan_symbols_free(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;
  ~Symbols() { rscan_symbols_free(handle_); }

  bool ok() const noexcept { return rscan_symbols_ok(handle_) != 0; }
  explicit operator bool() const noexcept { return ok(); }
  std::string_view error_message() const noexcept {
    std::size_t length = 0;
    const char* data = rscan_symbols_error_message(handle_, &length);
    return detail::view(data, length);
  }
  ErrorKind error_kind() const noexcept { return static_cast<ErrorKind>(rscan_symbols_error_kind(handle_)); }
  std::uint64_t error_line() const noexcept { return rscan_symbols_error_line(handle_); }
  std::uint64_t error_column() const noexcept { return rscan_symbols_error_column(handle_); }

  Records<rscan_symbol> symbols() const {
    std::size_t n = 0;
    const rscan_symbol* data = rscan_symbols_symbols(handle_, &n);
    return {data, n};
  }
  Records<rscan_import> imports() const {
    std::size_t n = 0;
    const rscan_import* data = rscan_symbols_imports(handle_, &n);
    return {data, n};
  }
  Records<rscan_path> paths() const {
    std::size_t n = 0;
    const rscan_path* data = rscan_symbols_paths(handle_, &n);
    return {data, n};
  }
  // A tolerant symbol scan's problems (see scan_symbols_tolerant); empty
  // for an exact one.
  List<detail::SymbolProblemAt> problems() const;

  const rscan_symbols* get() const noexcept { return handle_; }
  rscan_symbols* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  rscan_symbols* handle_ = nullptr;
};

// Scans one source for its symbols; arguments and errors as for scan().
inline Symbols scan_symbols(std::string_view source, const Range* excluded, std::size_t count) {
  rscan_symbols* handle = rscan_scan_symbols(source.data(), source.size(), excluded, count);
  if (handle == nullptr) throw std::bad_alloc();
  return Symbols(handle);
}

inline Symbols scan_symbols(std::string_view source) { return scan_symbols(source, nullptr, 0); }

template <typename Ranges, typename = std::enable_if_t<std::is_same_v<
                               std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const Ranges&>()))>>,
                               Range>>>
Symbols scan_symbols(std::string_view source, const Ranges& excluded) {
  return scan_symbols(source, std::data(excluded), std::size(excluded));
}

inline Symbols scan_symbols(std::string_view source, std::initializer_list<Range> excluded) {
  return scan_symbols(source, excluded.begin(), excluded.size());
}

// ---- Tolerant scans (library 1.2) ----
//
//   rscan::TolerantResult result = rscan::scan_tolerant(source, excluded);
//   if (!result) ...  // only a limit: not UTF-8, too large, too deep
//   for (rscan::Problem p : result.problems()) ... p.line, p.message,
//                                                  p.first_line, p.last_line
//   for (std::string_view name : result.definitions()) ...
//
// The lists are those of the source with each problem's lines left out
// (see rscan_scan_tolerant in rscan.h); views live as a Result's do.

// One place a tolerant scan could not read, and the lines it left out.
struct Problem {
  std::uint64_t line;
  std::uint64_t column;
  std::string_view message;
  std::uint64_t first_line;
  std::uint64_t last_line;
};

namespace detail {

struct TolerantDefinitionAt {
  using handle = rscan_tolerant_result;
  using value_type = std::string_view;
  static std::size_t count(const rscan_tolerant_result* r) { return rscan_tolerant_result_definition_count(r); }
  static value_type at(const rscan_tolerant_result* r, std::size_t i) {
    std::size_t length = 0;
    const char* data = rscan_tolerant_result_definition(r, i, &length);
    return view(data, length);
  }
};

struct TolerantImportAt {
  using handle = rscan_tolerant_result;
  using value_type = Import;
  static std::size_t count(const rscan_tolerant_result* r) { return rscan_tolerant_result_import_count(r); }
  static value_type at(const rscan_tolerant_result* r, std::size_t i) {
    std::size_t local_length = 0;
    std::size_t full_length = 0;
    const char* local = rscan_tolerant_result_import_local_name(r, i, &local_length);
    const char* full = rscan_tolerant_result_import_full_path(r, i, &full_length);
    return {view(local, local_length), view(full, full_length)};
  }
};

struct TolerantPathAt {
  using handle = rscan_tolerant_result;
  using value_type = Path;
  static std::size_t count(const rscan_tolerant_result* r) { return rscan_tolerant_result_path_count(r); }
  static value_type at(const rscan_tolerant_result* r, std::size_t i) {
    std::size_t length = 0;
    const char* data = rscan_tolerant_result_path_text(r, i, &length);
    return {rscan_tolerant_result_path_line(r, i), view(data, length)};
  }
};

struct ProblemAt {
  using handle = rscan_tolerant_result;
  using value_type = Problem;
  static std::size_t count(const rscan_tolerant_result* r) { return rscan_tolerant_result_problem_count(r); }
  static value_type at(const rscan_tolerant_result* r, std::size_t i) {
    const rscan_problem* p = rscan_tolerant_result_problem(r, i);
    if (p == nullptr) return {0, 0, {}, 0, 0};
    return {p->line, p->column, view(p->message, p->message_length), p->first_line, p->last_line};
  }
};

struct SymbolProblemAt {
  using handle = rscan_symbols;
  using value_type = Problem;
  static std::size_t count(const rscan_symbols* r) { return rscan_symbols_problem_count(r); }
  static value_type at(const rscan_symbols* r, std::size_t i) {
    const rscan_problem* p = rscan_symbols_problem(r, i);
    if (p == nullptr) return {0, 0, {}, 0, 0};
    return {p->line, p->column, view(p->message, p->message_length), p->first_line, p->last_line};
  }
};

}  // namespace detail

inline List<detail::SymbolProblemAt> Symbols::problems() const { return List<detail::SymbolProblemAt>(handle_); }

// One list of a TolerantResult: the same view as a Result's lists.
template <typename At>
using TolerantList = List<At>;

// The outcome of one tolerant scan, owning its rscan_tolerant_result;
// move-only, like Result.
class TolerantResult {
 public:
  TolerantResult() noexcept = default;
  explicit TolerantResult(rscan_tolerant_result* handle) noexcept : handle_(handle) {}
  TolerantResult(TolerantResult&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  TolerantResult& operator=(TolerantResult&& other) noexcept {
    if (this != &other) {
      rscan_tolerant_result_free(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  TolerantResult(const TolerantResult&) = delete;
  TolerantResult& operator=(const TolerantResult&) = delete;
  ~TolerantResult() { rscan_tolerant_result_free(handle_); }

  // True when the lists are filled, with or without problems.
  bool ok() const noexcept { return rscan_tolerant_result_ok(handle_) != 0; }
  explicit operator bool() const noexcept { return ok(); }
  std::string_view error_message() const noexcept {
    std::size_t length = 0;
    const char* data = rscan_tolerant_result_error_message(handle_, &length);
    return detail::view(data, length);
  }
  ErrorKind error_kind() const noexcept { return static_cast<ErrorKind>(rscan_tolerant_result_error_kind(handle_)); }

  std::string_view reply_json() const noexcept {
    std::size_t length = 0;
    const char* data = rscan_tolerant_result_reply_json(handle_, &length);
    return detail::view(data, length);
  }
  TolerantList<detail::ProblemAt> problems() const { return TolerantList<detail::ProblemAt>(handle_); }
  TolerantList<detail::TolerantDefinitionAt> definitions() const {
    return TolerantList<detail::TolerantDefinitionAt>(handle_);
  }
  TolerantList<detail::TolerantImportAt> imports() const { return TolerantList<detail::TolerantImportAt>(handle_); }
  TolerantList<detail::TolerantPathAt> paths() const { return TolerantList<detail::TolerantPathAt>(handle_); }

  const rscan_tolerant_result* get() const noexcept { return handle_; }
  rscan_tolerant_result* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  rscan_tolerant_result* handle_ = nullptr;
};

// Scans `source` tolerating damage; throws std::bad_alloc only when memory
// runs out.
inline TolerantResult scan_tolerant(std::string_view source, const Range* excluded, std::size_t count) {
  rscan_tolerant_result* handle = rscan_scan_tolerant(source.data(), source.size(), excluded, count);
  if (handle == nullptr) throw std::bad_alloc();
  return TolerantResult(handle);
}

inline TolerantResult scan_tolerant(std::string_view source) { return scan_tolerant(source, nullptr, 0); }

template <typename Ranges, typename = std::enable_if_t<std::is_same_v<
                               std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const Ranges&>()))>>,
                               Range>>>
TolerantResult scan_tolerant(std::string_view source, const Ranges& excluded) {
  return scan_tolerant(source, std::data(excluded), std::size(excluded));
}

inline TolerantResult scan_tolerant(std::string_view source, std::initializer_list<Range> excluded) {
  return scan_tolerant(source, excluded.begin(), excluded.size());
}

// The symbol scan tolerating damage (rscan_scan_symbols_tolerant): the
// records of what the recovery kept, with its problems().
//
//   rscan::Symbols s = rscan::scan_symbols_tolerant(source);
//   for (rscan::Problem p : s.problems()) ...
//   for (rscan::Symbol sym : s.symbols()) ...
inline Symbols scan_symbols_tolerant(std::string_view source, const Range* excluded, std::size_t count) {
  rscan_symbols* handle = rscan_scan_symbols_tolerant(source.data(), source.size(), excluded, count);
  if (handle == nullptr) throw std::bad_alloc();
  return Symbols(handle);
}

inline Symbols scan_symbols_tolerant(std::string_view source) { return scan_symbols_tolerant(source, nullptr, 0); }

template <typename Ranges, typename = std::enable_if_t<std::is_same_v<
                               std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const Ranges&>()))>>,
                               Range>>>
Symbols scan_symbols_tolerant(std::string_view source, const Ranges& excluded) {
  return scan_symbols_tolerant(source, std::data(excluded), std::size(excluded));
}

inline Symbols scan_symbols_tolerant(std::string_view source, std::initializer_list<Range> excluded) {
  return scan_symbols_tolerant(source, excluded.begin(), excluded.size());
}

}  // namespace rscan

#endif  // RSCAN_RSCAN_HPP
