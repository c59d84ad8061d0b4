// The JSON reader for request lines and the writer for reply lines.
//
// The reader is a recursive-descent checker over the whole line that builds
// no tree. It decodes the keys of the top-level object and only the values
// of "excluded" and "source"; all other values are checked and dropped.
// Strings are scanned for the bytes that end a plain run (`"`, `\` and
// controls) sixteen at a time, and a run is copied in one go.
#include "wire/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RSCAN_WIDE_DECODE 1
#if __has_include(<sys/platform/x86.h>)
// The header is written in C: its functions return _Bool, which g++ takes
// in C++ and clang does not.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

namespace rscan {
namespace {

// True for the bytes a JSON string cannot hold unescaped: `"`, `\` and
// the controls below 0x20.
constexpr std::array<bool, 256> special_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// What the escapes of two bytes decode to (`\n` to a line feed...), by the
// byte after the backslash; 0 for the rest (`\u`, and the invalid ones).
constexpr std::array<char, 256> kTwoByteEscapes = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

#if defined(__SSE2__)
// The bytes of a block that are `"`, `\` or below 0x20, one bit each.
inline unsigned special_mask(__m128i v) {
  const __m128i hits =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Returns the first byte in [p, end) that is `"`, `\` or below 0x20, or end.
const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && !special_bytes[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

#if defined(RSCAN_WIDE_DECODE)
// String decoding sixty-four bytes at a time with AVX-512 (byte compares to
// masks, a 128-entry byte table, byte compression), on processors that have
// it; chosen once at start.
#define RSCAN_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

const bool wide_supported = [] {
#if defined(CPU_FEATURE_ACTIVE)
  // What the C library's dynamic loader found out about the processor
  // before anything else ran. (Asking the processor again, as
  // __builtin_cpu_init does at every start, takes tens of microseconds
  // under some hypervisors, where each cpuid traps.)
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(POPCNT);
#else
  // Static initialisers may run before the runtime's own CPU detection.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
}();
bool wide_decoding = wide_supported;

// Decodes the string text from `p` into `w` (which is at or before `p`,
// or a buffer of its own as long as the rest of the line) while 64 bytes of
// the line remain, one block of 64 at a time:
//   - the backslashes that begin an escape are told from escaped ones by the
//     parity of their place in their run of backslashes (an escape split by
//     a block's end carries into the next block);
//   - the byte after each is replaced by what the escape decodes to, and
//     the backslashes are squeezed out;
//   - it stops before the first byte that needs the caller: a quote or
//     control byte not escaped, the `\` of `\u` or of an invalid escape.
// Only the decoded bytes are stored, so the text not yet read is never
// written over. Each block moves on by 64 bytes whatever it holds, so one
// block's loads need not wait for the last one's masks. Returns where it
// stopped (never inside an escape), with `w` and `extra_chars` moved on.
RSCAN_WIDE_TARGET const char* decode_blocks_wide(const char* p, const char* stop_at, char*& w, size_t& extra_chars) {
  // What the byte after a backslash decodes to, by its low seven bits; 0
  // for `u` and the invalid escapes (bytes from 0x80 are caught apart).
  alignas(64) static constexpr auto kTable = [] {
    std::array<char, 128> table{};
    for (size_t c = 0; c < 128; ++c) table[c] = kTwoByteEscapes[c];
    return table;
  }();
  const __m512i table_low = _mm512_load_si512(kTable.data());
  const __m512i table_high = _mm512_load_si512(kTable.data() + 64);
  constexpr uint64_t kEven = 0x5555555555555555;
  char* out = w;
  size_t extra = extra_chars;
  // 1 when the last block ended with a backslash that begins an escape:
  // this block's first byte is the escaped one.
  uint64_t carry = 0;
  while (stop_at - p >= 64) {
    const __m512i v = _mm512_loadu_si512(p);
    const uint64_t backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) & ~carry;
    // Each run of backslashes begins an escape at its first, third, ...
    // byte. Adding a run's first bit carries through the run and clears
    // it; runs that begin at even and at odd places are taken apart so
    // that each keeps the parity it started with.
    const uint64_t run_starts = backslash & ~(backslash << 1);
    const uint64_t in_even_runs = backslash & ~(backslash + (run_starts & kEven));
    const uint64_t in_odd_runs = backslash & ~(backslash + (run_starts & ~kEven));
    const uint64_t starts = (in_even_runs & kEven) | (in_odd_runs & ~kEven);
    const uint64_t escaped = starts << 1 | carry;
    const __m512i decoded = _mm512_permutex2var_epi8(table_low, v, table_high);
    const uint64_t bad_escape = escaped & (_mm512_testn_epi8_mask(decoded, decoded) | _mm512_movepi8_mask(v));
    const uint64_t quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) & ~escaped;
    const uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) & ~escaped;
    // Where each stop begins: at the backslash for a bad escape.
    const uint64_t stops = quote | control | bad_escape >> 1;
    const __m512i text = _mm512_mask_mov_epi8(v, escaped, decoded);
    if ((stops | (bad_escape & carry)) != 0) [[unlikely]] {
      if (bad_escape & carry) {
        // The bad escape began with the last block's final byte, which
        // was counted as decoded: hand it back.
        --p;
        --extra;
        carry = 0;
        break;
      }
      // The bytes before the stop.
      const auto take = static_cast<unsigned>(__builtin_ctzll(stops));
      const uint64_t keep = _bzhi_u64(~starts, take);
      const auto kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
      _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, kept), _mm512_maskz_compress_epi8(keep, text));
      out += kept;
      extra += take - kept;
      p += take;
      carry = 0;
      break;
    }
    const auto kept = static_cast<unsigned>(_mm_popcnt_u64(~starts));
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, kept), _mm512_maskz_compress_epi8(~starts, text));
    out += kept;
    extra += 64 - kept;
    p += 64;
    carry = starts >> 63;
  }
  if (carry) {
    // The line's rest is too short for a block: leave the split escape,
    // whose backslash was counted, to the caller whole.
    --p;
    --extra;
  }
  w = out;
  extra_chars = extra;
  return p;
}
#endif

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

std::string hex4(uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 0xF];
  return text;
}

// What the reader learnt of one number.
struct Number {
  // Set when the number is digits only and fits in 64 bits unsigned.
  bool exact = false;
  uint64_t value = 0;
};

class Reader {
 public:
  // Decodes "source" into `request.source`.
  Reader(std::string_view text, Request& request)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        excluded_(request.excluded),
        source_(&request.source) {}
  // Decodes "source" in place, over its own JSON text in `text`.
  Reader(std::span<char> text, RequestView& request)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        excluded_(request.excluded),
        writable_(text.data()),
        source_view_(&request.source) {}

  DecodeResult run() {
    excluded_.clear();
    if (source_) source_->clear();
    if (source_view_) *source_view_ = {};
    skip_whitespace();
    bool ok = peek() == '{' ? parse_object(1, true) : parse_value(1);
    if (ok) {
      skip_whitespace();
      if (p_ != end_) ok = fail(p_, "expected the end of the line after the JSON value");
    }
    if (!ok) return DecodeResult::failure(DecodeStep::json, located_error());
    // A missing key, or a request that is not an object, counts as null.
    if (!have_excluded_) {
      return DecodeResult::failure(DecodeStep::excluded,
                                   top_is_object_
                                       ? "expected an array of excluded ranges, found null (no \"excluded\" key)"
                                       : "expected an array of excluded ranges, found null (the request is not an "
                                         "object)");
    }
    if (!excluded_error_.empty()) return DecodeResult::failure(DecodeStep::excluded, excluded_error_);
    if (source_state_ != SourceState::string) {
      return DecodeResult::failure(DecodeStep::source, "missing or not a string");
    }
    return DecodeResult::success();
  }

 private:
  enum class SourceState { missing, string, other };

  // A string decoded in place: [begin, written_end) now holds its decoded
  // text, which stood as extra_chars more characters in [begin, read_end).
  struct InPlaceSpan {
    const char* begin;
    const char* written_end;
    const char* read_end;
    size_t extra_chars;
  };

  // The next byte, or -1 at the end of the line.
  int peek() const { return p_ != end_ ? static_cast<unsigned char>(*p_) : -1; }

  // Records the first error at `at`; returns false so callers can return it.
  bool fail(const char* at, std::string what) {
    error_at_ = at;
    error_ = std::move(what);
    return false;
  }

  // The error with its line (counting line feeds) and column (counting
  // characters, that is bytes that do not continue a UTF-8 sequence), both
  // of the line as it was before any string was decoded in place over it.
  std::string located_error() const {
    size_t line = 1;
    size_t column = 1;
    size_t span = 0;
    for (const char* q = begin_; q != error_at_;) {
      if (span < spans_.size() && q == spans_[span].begin) {
        // A string decoded in place: its characters, counted from what it
        // was decoded to. JSON strings hold no raw line feed.
        const InPlaceSpan& d = spans_[span++];
        for (const char* r = d.begin; r != d.written_end; ++r) {
          if ((static_cast<unsigned char>(*r) & 0xC0) != 0x80) ++column;
        }
        column += d.extra_chars;
        q = d.read_end;
        continue;
      }
      if (*q == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
        ++column;
      }
      ++q;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + error_;
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool check_depth(int depth) {
    if (depth > max_json_depth) {
      return fail(p_, "arrays and objects nest deeper than " + std::to_string(max_json_depth) + " levels");
    }
    return true;
  }

  // After an element of an array or object: `,` (returns true with `more`
  // set) or the closing byte (returns true with `more` cleared).
  bool parse_separator(char close, bool& more) {
    skip_whitespace();
    if (peek() == ',') {
      ++p_;
      skip_whitespace();
      more = true;
      return true;
    }
    if (peek() == close) {
      ++p_;
      more = false;
      return true;
    }
    return fail(p_, close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
  }

  // Any value; `depth` is the level an array or object here would have.
  bool parse_value(int depth) {
    Number number;
    switch (peek()) {
      case '{':
        return parse_object(depth, false);
      case '[':
        return parse_array(depth);
      case '"':
        return parse_string(nullptr);
      case 't':
        return parse_literal("true");
      case 'f':
        return parse_literal("false");
      case 'n':
        return parse_literal("null");
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(number);
      case -1:
        return fail(p_, "expected a JSON value, found the end of the line");
      default:
        return fail(p_, "expected a JSON value");
    }
  }

  bool parse_literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail(p_, "expected a JSON value");
    }
    p_ += word.size();
    return true;
  }

  bool parse_array(int depth) {
    if (!check_depth(depth)) return false;
    ++p_;
    skip_whitespace();
    if (peek() == ']') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      if (!parse_value(depth + 1) || !parse_separator(']', more)) return false;
    }
    return true;
  }

  // An object; in the top-level one the keys are decoded and "excluded" and
  // "source" are kept.
  bool parse_object(int depth, bool top) {
    if (!check_depth(depth)) return false;
    top_is_object_ = top_is_object_ || top;
    ++p_;
    skip_whitespace();
    if (peek() == '}') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      if (peek() != '"') return fail(p_, "expected a string key");
      key_.clear();
      if (!parse_string(top ? &key_ : nullptr)) return false;
      skip_whitespace();
      if (peek() != ':') return fail(p_, "expected `:`");
      ++p_;
      skip_whitespace();
      bool ok;
      if (top && key_ == "excluded") {
        ok = parse_excluded(depth + 1);
      } else if (top && key_ == "source") {
        ok = parse_source(depth + 1);
      } else {
        ok = parse_value(depth + 1);
      }
      if (!ok || !parse_separator('}', more)) return false;
    }
    return true;
  }

  bool parse_source(int depth) {
    if (peek() != '"') {
      source_state_ = SourceState::other;
      return parse_value(depth);
    }
    source_state_ = SourceState::string;
    ++p_;
    if (source_view_) {
      // The decoded text is never longer than its JSON form, so it can be
      // written over it as it is read.
      char* begin = writable_ + (p_ - begin_);
      char* end = nullptr;
      spans_.push_back({p_, p_, p_, 0});
      if (!parse_long_string(begin, end, &spans_.back())) return false;
      *source_view_ = std::string_view(begin, static_cast<size_t>(end - begin));
      return true;
    }
    // The decoded text is never longer than the rest of the line.
    std::string& out = *source_;
    out.resize(static_cast<size_t>(end_ - p_));
    char* end = nullptr;
    if (!parse_long_string(out.data(), end, nullptr)) return false;
    out.resize(static_cast<size_t>(end - out.data()));
    return true;
  }

  // How a value in [start, stop) is named in messages about "excluded".
  static std::string describe(const char* start, const char* stop) {
    switch (*start) {
      case 'n':
        return "null";
      case 't':
        return "true";
      case 'f':
        return "false";
      case '"':
        return "a string";
      case '{':
        return "an object";
      case '[':
        return "an array";
      default: {
        constexpr size_t shown = 40;
        const size_t length = static_cast<size_t>(stop - start);
        if (length <= shown) return std::string(start, stop);
        return std::string(start, shown) + "... (a number of " + std::to_string(length) + " characters)";
      }
    }
  }

  // The value of "excluded": an array of [first, last] pairs. A value of
  // another shape is still read to its end (it must be valid JSON) and the
  // first misfit is kept as the message.
  bool parse_excluded(int depth) {
    have_excluded_ = true;
    excluded_error_.clear();
    excluded_.clear();
    const char* start = p_;
    if (peek() != '[') {
      if (!parse_value(depth)) return false;
      excluded_error_ = "expected an array of excluded ranges, found " + describe(start, p_);
      return true;
    }
    if (!check_depth(depth)) return false;
    ++p_;
    skip_whitespace();
    if (peek() == ']') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      const char* element = p_;
      if (peek() == '[') {
        if (!parse_range(depth + 1)) return false;
      } else {
        if (!parse_value(depth + 1)) return false;
        if (excluded_error_.empty()) {
          excluded_error_ = "expected an array of two unsigned integers, found " + describe(element, p_);
        }
      }
      if (!parse_separator(']', more)) return false;
    }
    return true;
  }

  // One [first, last] pair of "excluded".
  bool parse_range(int depth) {
    if (!check_depth(depth)) return false;
    ++p_;
    skip_whitespace();
    size_t count = 0;
    uint64_t values[2] = {0, 0};
    std::string misfit;
    if (peek() == ']') {
      ++p_;
    } else {
      for (bool more = true; more; ++count) {
        const char* element = p_;
        const int c = peek();
        if (c == '-' || is_digit(c)) {
          Number number;
          if (!parse_number(number)) return false;
          if (count < 2 && number.exact) values[count] = number.value;
          if (count < 2 && !number.exact && misfit.empty()) misfit = describe(element, p_);
        } else {
          if (!parse_value(depth + 1)) return false;
          if (count < 2 && misfit.empty()) misfit = describe(element, p_);
        }
        if (!parse_separator(']', more)) return false;
      }
    }
    if (!excluded_error_.empty()) return true;
    if (count != 2) {
      excluded_error_ = "expected an array of two unsigned integers, found an array of " + std::to_string(count) +
                        (count == 1 ? " element" : " elements");
    } else if (!misfit.empty()) {
      excluded_error_ = "expected an unsigned 64-bit integer, found " + misfit;
    } else {
      excluded_.push_back(ExcludedRange{values[0], values[1]});
    }
    return true;
  }

  // -? (0|[1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?, whose magnitude must
  // not round beyond the largest finite double.
  bool parse_number(Number& number) {
    const char* start = p_;
    bool plain = true;
    if (peek() == '-') {
      ++p_;
      plain = false;
    }
    if (!is_digit(peek())) return fail(p_, "expected a digit");
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (is_digit(peek())) ++p_;
    }
    const size_t int_digits = static_cast<size_t>(p_ - int_start);
    bool has_exponent = false;
    if (peek() == '.') {
      plain = false;
      ++p_;
      if (!is_digit(peek())) return fail(p_, "expected a digit after `.`");
      while (is_digit(peek())) ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      plain = false;
      has_exponent = true;
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!is_digit(peek())) return fail(p_, "expected a digit in the exponent");
      while (is_digit(peek())) ++p_;
    }
    if (plain && int_digits <= 20) {
      uint64_t value = 0;
      bool overflow = false;
      for (const char* q = int_start; q != p_ && !overflow; ++q) {
        overflow = __builtin_mul_overflow(value, 10u, &value) ||
                   __builtin_add_overflow(value, static_cast<uint64_t>(*q - '0'), &value);
      }
      number.exact = !overflow;
      number.value = value;
    }
    // Below 10^308 nothing can overflow; only exponents and long digit
    // strings need the exact conversion.
    if (has_exponent || int_digits > 308) {
      number_text_.assign(start, p_);
      const double value = std::strtod(number_text_.c_str(), nullptr);
      if (std::isinf(value)) return fail(start, "number out of range");
    }
    return true;
  }

  // A string at `"`; decoded into `out` unless it is null.
  bool parse_string(std::string* out) {
    ++p_;
    for (;;) {
      const char* stop = find_special(p_, end_);
      if (out != nullptr) out->append(p_, stop);
      p_ = stop;
      if (p_ == end_) return fail(p_, "expected `\"` to end the string, found the end of the line");
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail(p_, "control character U+" + hex4(c) + " must be escaped in a string");
      if (!parse_escape(out)) return false;
    }
  }

#if defined(__SSE2__)
  // Decodes a string's text in place sixty-four bytes at a time, from `p`
  // to `w`, while `w` trails `p` by at least 64 bytes and 130 bytes of the
  // line remain. Each block's `"`, `\` and control bytes are found at once;
  // every stretch of plain bytes is then copied as a fixed 64 bytes (the
  // surplus lands on bytes already read, and the next stretch overwrites
  // it), and each escape of two bytes is decoded after it. The position of
  // the next stretch follows from the block's mask, not from the bytes
  // copied, so one stretch does not wait for the one before. Returns where
  // it stopped: at a byte it leaves to the caller (a quote, a control byte,
  // another escape), or at a block it has no room for; what lay before
  // that is decoded, and `w` and `extra_chars` are moved on.
  static const char* decode_blocks(const char* p, const char* stop_at, char*& w, size_t& extra_chars) {
    const auto copy64 = [](char* to, const char* from) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), d);
    };
    char* out = w;
    size_t extra = extra_chars;
    while (p - out >= 64 && stop_at - p >= 130) {
      const auto block_mask = [&](int k) {
        return uint64_t{special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)))} << (16 * k);
      };
      uint64_t mask = block_mask(0) | block_mask(1) | block_mask(2) | block_mask(3);
      // The offset in the block of the current stretch's first byte.
      size_t start = 0;
      while (mask != 0) {
        const auto at = static_cast<size_t>(__builtin_ctzll(mask));
        const char decoded = kTwoByteEscapes[static_cast<unsigned char>(p[at + 1])];
        copy64(out, p + start);
        out += at - start;
        if (p[at] != '\\' || decoded == 0) {
          w = out;
          extra_chars = extra;
          return p + at;
        }
        *out++ = decoded;
        ++extra;
        start = at + 2;
        // The escape's second byte may itself be a `"` or `\`.
        mask &= mask - 1;
        mask &= ~(uint64_t{1} << (at + 1 < 64 ? at + 1 : 63));
      }
      // The rest of the block (none when its last escape took the byte past it).
      if (start < 64) {
        copy64(out, p + start);
        out += 64 - start;
        start = 64;
      }
      p += start;
    }
    w = out;
    extra_chars = extra;
    return p;
  }
#endif

  // The rest of a string that may be megabytes long (p_ is after its
  // opening quote), decoded through a raw pointer from `w` on, which has
  // room for the rest of the line or is the string's own text (`span` then
  // follows what has been decoded in place); `end` is set to the end of the
  // decoded text.
  bool parse_long_string(char* w, char*& end, InPlaceSpan* span) {
    // The read position is kept in a local: the decoded bytes are stored as
    // chars, which may alias the members.
    const char* p = p_;
    const char* const stop_at = end_;
    size_t extra_chars = 0;
#if defined(RSCAN_WIDE_DECODE)
    const bool wide = wide_decoding;
#else
    constexpr bool wide = false;
#endif
    // Hands the read position back to p_, and records how far decoding has
    // come, for the position of an error met now or later in the line.
    const auto note = [&] {
      p_ = p;
      if (span) {
        span->written_end = w;
        span->read_end = p;
        span->extra_chars = extra_chars;
      }
    };
    for (;;) {
#if defined(RSCAN_WIDE_DECODE)
      if (wide) {
        const char* const from = p;
        p = decode_blocks_wide(p, stop_at, w, extra_chars);
        // As below: an unmoved position means a byte to handle here, or
        // too little line left for a block.
        if (p != from) continue;
      }
#endif
#if defined(__SSE2__)
      if (!wide && span != nullptr && p - w >= 64) {
        const char* const from = p;
        p = decode_blocks(p, stop_at, w, extra_chars);
        // Once it has moved on, ask again: it stops both at a byte that is
        // handled below and where too little of the line is left for a
        // block, and only an unmoved position tells which.
        if (p != from) continue;
      }
#endif
      // The plain bytes up to the next `"`, `\` or control byte, found and
      // then moved with one call (before the block decoder's gap is open,
      // and into a buffer of the string's own).
      const char* stop = find_special(p, stop_at);
      if (w != p) std::memmove(w, p, static_cast<size_t>(stop - p));
      w += stop - p;
      p = stop;
      if (p == stop_at) {
        note();
        return fail(p, "expected `\"` to end the string, found the end of the line");
      }
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        // read_end stays at the closing quote, which is left as it was.
        note();
        ++p_;
        end = w;
        return true;
      }
      if (c != '\\') {
        note();
        return fail(p, "control character U+" + hex4(c) + " must be escaped in a string");
      }
      // The escapes of two bytes here; `\u`, and the errors, in parse_escape.
      const char decoded = stop_at - p >= 2 ? kTwoByteEscapes[static_cast<unsigned char>(p[1])] : 0;
      if (decoded == 0) {
        note();
        piece_.clear();
        if (!parse_escape(&piece_)) return false;
        std::memcpy(w, piece_.data(), piece_.size());
        w += piece_.size();
        // The escape's characters, less the one it decodes to.
        extra_chars += static_cast<size_t>(p_ - p) - 1;
        p = p_;
        continue;
      }
      *w++ = decoded;
      p += 2;
      ++extra_chars;
    }
  }

  // An escape sequence at `\`.
  bool parse_escape(std::string* out) {
    const char* at = p_;
    ++p_;
    const int c = peek();
    char decoded;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        decoded = static_cast<char>(c);
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        return parse_unicode_escape(at, out);
      case -1:
        return fail(p_, "expected an escape after `\\`, found the end of the line");
      default:
        if (c > 0x20 && c < 0x7F) return fail(at, std::string("invalid escape `\\") + static_cast<char>(c) + "`");
        return fail(at, "invalid escape");
    }
    ++p_;
    if (out != nullptr) out->push_back(decoded);
    return true;
  }

  // Four hex digits after `\u` at p_.
  bool read_hex4(uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(static_cast<unsigned char>(p_[i]));
      if (digit < 0) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  // `\uXXXX` at `at` with p_ on the `u`; a leading surrogate must be
  // followed at once by an escaped trailing one.
  bool parse_unicode_escape(const char* at, std::string* out) {
    ++p_;
    uint32_t cp;
    if (!read_hex4(cp)) return fail(at, "expected four hex digits after `\\u`");
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(at, "unpaired trailing surrogate \\u" + hex4(cp));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return fail(at, "leading surrogate \\u" + hex4(cp) + " is not followed by a trailing one");
      }
      const char* low_at = p_;
      p_ += 2;
      if (!read_hex4(low)) return fail(low_at, "expected four hex digits after `\\u`");
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail(at, "leading surrogate \\u" + hex4(cp) + " is not followed by a trailing one");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) append_utf8(cp, *out);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<ExcludedRange>& excluded_;
  // Where "source" goes: a string, or (in place) a view into the line.
  std::string* source_ = nullptr;
  char* writable_ = nullptr;
  std::string_view* source_view_ = nullptr;
  // The strings decoded in place so far, in line order.
  std::vector<InPlaceSpan> spans_;
  // An escape decoded by parse_escape within a long string.
  std::string piece_;
  // The key being read, decoded (only in the top-level object).
  std::string key_;
  // A number handed to strtod, which needs a terminated copy.
  std::string number_text_;
  const char* error_at_ = nullptr;
  std::string error_;
  bool top_is_object_ = false;
  bool have_excluded_ = false;
  // The first misfit in the last "excluded" value, empty when it fits.
  std::string excluded_error_;
  SourceState source_state_ = SourceState::missing;
};

// The escaped forms of the bytes below 0x20.
constexpr const char* control_escapes[0x20] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

// The most bytes a string of `size` bytes takes in JSON: each byte may
// become \u00XX, and the quotes.
constexpr size_t json_string_room(size_t size) { return size * 6 + 2; }

// Writes `text` as a JSON string at `p`, which has json_string_room() bytes
// of room; returns the end of what was written.
char* write_json_string(char* p, std::string_view text) {
  *p++ = '"';
  const char* from = text.data();
  const char* end = from + text.size();
  for (;;) {
    const char* stop = find_special(from, end);
    std::memcpy(p, from, static_cast<size_t>(stop - from));
    p += stop - from;
    if (stop == end) break;
    const unsigned char c = static_cast<unsigned char>(*stop);
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(c);
    } else {
      const char* escape = control_escapes[c];
      const size_t length = escape[1] == 'u' ? 6 : 2;
      std::memcpy(p, escape, length);
      p += length;
    }
    from = stop + 1;
  }
  *p++ = '"';
  return p;
}

template <size_t size>
char* write_literal(char* p, const char (&text)[size]) {
  std::memcpy(p, text, size - 1);
  return p + size - 1;
}

// Appends to a std::string through a raw pointer: room() makes space for the
// most the next piece can take, done() marks where it ended, and finish()
// trims the string to what was written.
class Appender {
 public:
  // Starts with room for `expected` bytes.
  Appender(std::string& out, size_t expected) : out_(out), used_(out.size()) { out_.resize(used_ + expected); }

  char* room(size_t size) {
    if (out_.size() - used_ < size) out_.resize(std::max(out_.size() * 2, used_ + size));
    return out_.data() + used_;
  }
  void done(const char* end) { used_ = static_cast<size_t>(end - out_.data()); }
  void finish() { out_.resize(used_); }

 private:
  std::string& out_;
  size_t used_;
};

}  // namespace

DecodeResult decode_request(std::string_view line, Request& request) { return Reader(line, request).run(); }

DecodeResult decode_request_in_place(std::span<char> line, RequestView& request) { return Reader(line, request).run(); }

void append_json_string(std::string_view text, std::string& out) {
  Appender appender(out, json_string_room(text.size()));
  appender.done(write_json_string(appender.room(json_string_room(text.size())), text));
  appender.finish();
}

void encode_reply(const Reply& reply, std::string& out) {
  // Room for the reply when nothing needs escaping; more is added as needed.
  size_t size = 48;
  for (const std::string& name : reply.definitions) size += name.size() + 3;
  for (const ImportPair& pair : reply.imports) size += pair.local_name.size() + pair.full_path.size() + 8;
  for (const PathRecord& path : reply.paths) size += path.text.size() + 26;

  // Each entry makes room once for all of it, separator included.
  Appender appender(out, size);
  appender.done(write_literal(appender.room(32), "{\"definitions\":["));
  for (size_t i = 0; i < reply.definitions.size(); ++i) {
    const std::string& name = reply.definitions[i];
    char* p = appender.room(json_string_room(name.size()) + 1);
    if (i != 0) *p++ = ',';
    appender.done(write_json_string(p, name));
  }
  appender.done(write_literal(appender.room(32), "],\"imports\":["));
  for (size_t i = 0; i < reply.imports.size(); ++i) {
    const ImportPair& pair = reply.imports[i];
    char* p = appender.room(json_string_room(pair.local_name.size()) + json_string_room(pair.full_path.size()) + 4);
    if (i != 0) *p++ = ',';
    *p++ = '[';
    p = write_json_string(p, pair.local_name);
    *p++ = ',';
    p = write_json_string(p, pair.full_path);
    *p++ = ']';
    appender.done(p);
  }
  appender.done(write_literal(appender.room(32), "],\"paths\":["));
  for (size_t i = 0; i < reply.paths.size(); ++i) {
    const PathRecord& path = reply.paths[i];
    constexpr size_t max_digits = 20;
    char* p = appender.room(json_string_room(path.text.size()) + max_digits + 4);
    if (i != 0) *p++ = ',';
    *p++ = '[';
    p = std::to_chars(p, p + max_digits, path.line).ptr;
    *p++ = ',';
    p = write_json_string(p, path.text);
    *p++ = ']';
    appender.done(p);
  }
  appender.done(write_literal(appender.room(32), "]}"));
  appender.finish();
}

bool set_wide_string_decoding(bool on) {
#if defined(RSCAN_WIDE_DECODE)
  const bool was = wide_decoding;
  wide_decoding = on && wide_supported;
  return was;
#else
  (void)on;
  return false;
#endif
}

}  // namespace rscan
