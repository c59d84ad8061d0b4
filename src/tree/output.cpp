/*
 * Turns what scanning one file gave, or the reason it failed, into a record appended to a string,
 * and sends finished records to a descriptor or a capture string. append_result and append_error
 * pick the layout by format: JSON records put the file's name in front of the library's own reply,
 * text records are built list by list from the rscan_result accessors. Name printing, JSON
 * escaping and check_utf8 all rest on utf8_length, so they agree on what is well-formed.
 * OutputWriter gathers texts in a buffer until it is full or flushed, and after a first failure
 * writes nothing more to its descriptor.
 */
#include "tree/output.h"

#include "tree/gather_write.h"
#include "tree/symbol_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace rscan::tree {

namespace {

// The length of the well-formed UTF-8 character at `at`, or 0 when the
// bytes there are not one (overlong forms, surrogates and code points above
// U+10FFFF are not).
size_t utf8_length(std::string_view text, size_t at) {
  // `at` must be less than text.size(): the lead byte is read before any length is checked.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range allowed for the second byte; the lead bytes e0, ed, f0 and f4 narrow it. So e0 80 80
  // (overlong) fails on low = a0, ed a0 80 (the surrogate U+D800) fails on high = 9f, and f4 90 80
  // 80 (U+110000) fails on high = 8f.
  unsigned char low = 0x80, high = 0xbf;
  // c0 and c1 could only begin overlong forms of ASCII, so they end in the last branch, as do
  // stray continuation bytes and f5 to ff.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is not well-formed; this test also keeps the reads
  // below inside the text.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

// The members of the filter's reply {"definitions":[..],"imports":[..],
// "paths":[..]}, each as `"key":[...]`. The lists hold identifiers, lines
// and "::", never a quote, so the keys are found by their text.
struct ReplyMembers {
  // Views into the reply passed to split_reply, valid only as long as that text is.
  std::string_view definitions, imports, paths;
};

ReplyMembers split_reply(std::string_view reply) {
  // With all lists empty the reply is 42 bytes long, imports is 17 and paths is 30: the members
  // are the 16 bytes from 1, the 12 from 18 and the 10 from 31. The commas and the outer braces
  // are left out, so the caller must add its own.
  const size_t imports = reply.find(",\"imports\":[");
  const size_t paths = reply.find(",\"paths\":[", imports);
  return {reply.substr(1, imports - 1), reply.substr(imports + 1, paths - imports - 1),
          reply.substr(paths + 1, reply.size() - paths - 2)};
}

// Digits are produced last first and copied out in reverse. A shorter number is padded with spaces
// on the left (42 in width 4 gets two), a longer one is written whole. The do loop makes 0 give
// one digit.
void append_number(std::string& out, uint64_t value, size_t width = 0) {
  // The largest uint64_t has 20 digits, so this cannot overflow.
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = count; i < width; ++i) out.push_back(' ');
  while (count != 0) out.push_back(digits[--count]);
}

std::string_view view(const char* text, size_t length) { return {text, length}; }

// Appends a file name or a message for a terminal: a control character
// (a line feed in a file name, an escape sequence) is shown as '?', and a
// byte that is not part of well-formed UTF-8 as \xHH, so that two names
// that differ still look different.
void append_printable(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      if (const size_t length = utf8_length(text, at); length != 0) {
        out.append(text.substr(at, length));
        at += length;
      } else {
        // Only one byte is consumed, so the bytes after it are tried afresh and a good character
        // following a bad byte is still shown as itself.
        out.append("\\x");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
        ++at;
      }
      continue;
    }
    out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    ++at;
  }
}

// Appends `"file":NAME`, and for a name that is not UTF-8 also
// `,"file_bytes":BASE64` with the name's bytes: "file" then shows the name
// with U+FFFD in place of each byte that is not UTF-8, and "file_bytes"
// tells apart names that "file" shows alike.
void append_file_member(std::string& out, std::string_view path) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The object is opened here and left open: append_result and append_error add their members and
  // the closing brace.
  out.append("{\"file\":");
  append_json_string(out, path);
  if (check_utf8(path).valid) return;
  out.append(",\"file_bytes\":\"");
  size_t at = 0;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(path[i])); };
  // Three bytes make 24 bits, written as four digits of six bits each, highest first.
  for (; at + 3 <= path.size(); at += 3) {
    const uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(digits[(group >> shift) & 63]);
  }
  // One or two bytes left over are padded with zero bits and '='. The one-byte name ff gives the
  // group ff0000, whose digits are 63 and 48, so the text is "/w==".
  if (const size_t left = path.size() - at; left != 0) {
    const uint32_t group = byte(at) << 16 | (left == 2 ? byte(at + 1) << 8 : 0);
    out.push_back(digits[group >> 18]);
    out.push_back(digits[(group >> 12) & 63]);
    out.push_back(left == 2 ? digits[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  out.push_back('"');
}

// A list that was not asked for leaves no trace, while one that is asked for and empty says
// "none". The blank line at the end parts this file's record from the next.
void append_text_result(std::string& out, const Lists& lists, std::string_view path, const rscan_result& result) {
  append_printable(out, path);
  out.push_back('\n');
  if (lists.definitions) {
    const size_t count = rscan_result_definition_count(&result);
    out.append("  definitions:");
    for (size_t i = 0; i < count; ++i) {
      size_t length = 0;
      const char* name = rscan_result_definition(&result, i, &length);
      out.append(i == 0 ? " " : ", ");
      out.append(view(name, length));
    }
    out.append(count == 0 ? " none\n" : "\n");
  }
  if (lists.imports) {
    const size_t count = rscan_result_import_count(&result);
    out.append(count == 0 ? "  imports: none\n" : "  imports:\n");
    for (size_t i = 0; i < count; ++i) {
      size_t local_length = 0, path_length = 0;
      const char* local = rscan_result_import_local_name(&result, i, &local_length);
      const char* full = rscan_result_import_full_path(&result, i, &path_length);
      out.append("    ");
      out.append(view(local, local_length));
      out.append(" = ");
      out.append(view(full, path_length));
      out.push_back('\n');
    }
  }
  if (lists.paths) {
    const size_t count = rscan_result_path_count(&result);
    out.append(count == 0 ? "  paths: none\n" : "  paths:\n");
    // Line numbers right-aligned in one column.
    size_t width = 1;
    for (size_t i = 0; i < count; ++i) {
      size_t digits = 1;
      for (uint64_t line = rscan_result_path_line(&result, i); line >= 10; line /= 10) ++digits;
      width = std::max(width, digits);
    }
    for (size_t i = 0; i < count; ++i) {
      size_t length = 0;
      const char* text = rscan_result_path_text(&result, i, &length);
      out.append("    ");
      append_number(out, rscan_result_path_line(&result, i), width);
      out.push_back(' ');
      out.append(view(text, length));
      out.push_back('\n');
    }
  }
  out.push_back('\n');
}

// One line per fact, each beginning with the file's name, so that grep
// keeps it: "FILE: definition NAME", "FILE: import LOCAL = PATH" and
// "FILE:LINE: path TEXT" (the form compilers and editors use for a place).
void append_text_lines_result(std::string& out, const Lists& lists, std::string_view path, const rscan_result& result) {
  // Unlike the grouped text, an empty list writes nothing here, so a file without facts has no
  // line at all.
  if (lists.definitions) {
    const size_t count = rscan_result_definition_count(&result);
    for (size_t i = 0; i < count; ++i) {
      size_t length = 0;
      const char* name = rscan_result_definition(&result, i, &length);
      append_printable(out, path);
      out.append(": definition ");
      out.append(view(name, length));
      out.push_back('\n');
    }
  }
  if (lists.imports) {
    const size_t count = rscan_result_import_count(&result);
    for (size_t i = 0; i < count; ++i) {
      size_t local_length = 0, path_length = 0;
      const char* local = rscan_result_import_local_name(&result, i, &local_length);
      const char* full = rscan_result_import_full_path(&result, i, &path_length);
      append_printable(out, path);
      out.append(": import ");
      out.append(view(local, local_length));
      out.append(" = ");
      out.append(view(full, path_length));
      out.push_back('\n');
    }
  }
  if (lists.paths) {
    const size_t count = rscan_result_path_count(&result);
    for (size_t i = 0; i < count; ++i) {
      size_t length = 0;
      const char* text = rscan_result_path_text(&result, i, &length);
      append_printable(out, path);
      out.push_back(':');
      append_number(out, rscan_result_path_line(&result, i));
      out.append(": path ");
      out.append(view(text, length));
      out.push_back('\n');
    }
  }
}

}  // namespace

Utf8Check check_utf8(std::string_view text) {
  size_t at = 0;
  const size_t size = text.size();
  for (;;) {
    // ASCII eight bytes at a time.
    while (at + 8 <= size) {
      uint64_t word;
      // Copied rather than read through a cast pointer, since `at` need not be a multiple of
      // eight. The mask tests the top bit of each byte, so the byte order of the machine does not
      // matter.
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080u) != 0) break;
      at += 8;
    }
    // The end is tested before utf8_length, which needs a byte to read. Empty text ends here too,
    // as valid.
    if (at == size) return {};
    const size_t length = utf8_length(text, at);
    if (length == 0) break;
    at += length;
  }
  // Lines and columns are counted only once a bad byte is found, so valid text is gone through
  // once.
  Utf8Check check{false, 1, 1};
  size_t line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++check.line;
      line_start = i + 1;
    }
  }
  for (size_t i = line_start; i < at; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++check.column;
  }
  return check;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const size_t length = utf8_length(text, at);
      if (length == 0) {
        // The three bytes of U+FFFD stand for one bad byte, not for a whole broken sequence: e2 82
        // at the end of the text gives two of them.
        out.append("\xef\xbf\xbd");
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    ++at;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out.append("\\u00");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void append_result(std::string& out, Format format, const Lists& lists, std::string_view path,
                   const rscan_result& result) {
  if (format == Format::text) {
    append_text_result(out, lists, path, result);
    return;
  }
  if (format == Format::text_lines) {
    append_text_lines_result(out, lists, path, result);
    return;
  }
  size_t length = 0;
  const char* reply_text = rscan_result_reply_json(&result, &length);
  const std::string_view reply(reply_text, length);
  append_file_member(out, path);
  if (lists.definitions && lists.imports && lists.paths) {
    // The reply as it stands, after its opening brace.
    out.push_back(',');
    // The reply brings its own closing brace, so none is added on this path; the branch below has
    // to write one.
    out.append(reply.substr(1));
  } else {
    const ReplyMembers members = split_reply(reply);
    // The pairs stand in the reply's order, so leaving a list out does not reorder the others.
    // With all three off the record is just the file's name.
    for (const auto& [shown, member] : {std::pair{lists.definitions, members.definitions},
                                        std::pair{lists.imports, members.imports},
                                        std::pair{lists.paths, members.paths}}) {
      if (!shown) continue;
      out.push_back(',');
      out.append(member);
    }
    out.push_back('}');
  }
  out.push_back('\n');
}

void append_error(std::string& out, Format format, std::string_view path, std::string_view message) {
  append_error(out, format, path, message, ErrorFacts{});
}

void append_error(std::string& out, Format format, std::string_view path, std::string_view message,
                  const ErrorFacts& facts) {
  if (format == Format::tags || format == Format::grep) {
    append_symbol_error(out, format, path, message, facts);
    return;
  }
  // The line alone decides whether there is a place; the column is then written as given.
  const bool placed = facts.line != 0;
  if (format == Format::text_lines) {
    // "FILE:LINE:COLUMN: error: MESSAGE", or "FILE: error: MESSAGE".
    append_printable(out, path);
    if (placed) {
      out.push_back(':');
      append_number(out, facts.line);
      out.push_back(':');
      append_number(out, facts.column);
    }
    out.append(": error: ");
    append_printable(out, message);
    out.push_back('\n');
    return;
  }
  if (format == Format::text) {
    // This layout shows neither kind nor place, so a place the reader should see must be in the
    // message, as append_not_utf8 in run.cpp puts it.
    append_printable(out, path);
    out.append("\n  error: ");
    append_printable(out, message);
    out.append("\n\n");
    return;
  }
  append_file_member(out, path);
  out.append(",\"error\":");
  append_json_string(out, message);
  if (!facts.kind.empty()) {
    out.append(",\"kind\":");
    append_json_string(out, facts.kind);
  }
  if (placed) {
    out.append(",\"line\":");
    append_number(out, facts.line);
    out.append(",\"column\":");
    append_number(out, facts.column);
  }
  out.append("}\n");
}

// The names are string literals, so the views stay valid for the whole run and may be kept in
// ErrorFacts.
std::string_view error_kind_name(int kind) {
  switch (kind) {
    case RSCAN_ERROR_NOT_RUST:
      return "not_rust";
    case RSCAN_ERROR_TOO_DEEP:
      return "too_deep";
    case RSCAN_ERROR_NOT_UTF8:
      return "not_utf8";
    case RSCAN_ERROR_TOO_LARGE:
      return "too_large";
    case RSCAN_ERROR_OUT_OF_MEMORY:
      return "out_of_memory";
    case RSCAN_ERROR_INVALID_ARGUMENT:
      return "invalid_argument";
    default:
      return "unknown";
  }
}

void append_scan_error(std::string& out, Format format, std::string_view path, const rscan_result& result) {
  // The message is a view into the result, which must stay alive until the record is appended.
  size_t length = 0;
  const char* message = rscan_result_error_message(&result, &length);
  append_error(out, format, path, view(message, length),
               ErrorFacts{error_kind_name(rscan_result_error_kind(&result)), rscan_result_error_line(&result),
                          rscan_result_error_column(&result)});
}

void OutputWriter::write(std::string_view text) {
  // What is buffered goes out before the new text, which keeps the order. With 60000 bytes held, a
  // text of 10000 causes a flush and is then buffered, while one of 70000 is written directly
  // after the flush. The last texts stay in the buffer until flush is called.
  if (buffer_.size() + text.size() > capacity) {
    flush();
    if (text.size() >= capacity) {
      write_out(text);
      return;
    }
  }
  buffer_.append(text);
}

void OutputWriter::write_all(const std::string_view* texts, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += texts[i].size();
  // A capture has no descriptor for a gathering write, so its texts take the ordinary way. Pool
  // calls this with its mutex released; its writing_ flag keeps other threads out of the buffer
  // meanwhile.
  if (capture_ != nullptr || buffer_.size() + total <= capacity) {
    for (size_t i = 0; i < count; ++i) write(texts[i]);
    return;
  }
  // What the buffer holds goes first, then the texts.
  if (error_ == 0) error_ = write_gathered(fd_, buffer_, texts, count);
  // Cleared after a failure as well: the error is kept, the text is not tried again.
  buffer_.clear();
}

void OutputWriter::flush() {
  write_out(buffer_);
  buffer_.clear();
}

void OutputWriter::write_out(std::string_view text) {
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  while (!text.empty() && error_ == 0) {
    // A write may take only part of the text, so the loop goes on with the rest: if 4096 of 65536
    // bytes are taken, 61440 remain. A call interrupted by a signal is repeated; any other error
    // is stored, which ends the loop and skips it in later calls.
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
}

}  // namespace rscan::tree
