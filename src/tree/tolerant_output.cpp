// The records of a tolerant scan, in JSON lines and in text.
#include "tree/tolerant_output.h"

#include <algorithm>
#include <cstdint>

#include "tree/output.h"

namespace rscan::tree {

namespace {

// A null `text` gives an empty view whatever `length` says, because a string_view built from null
// with a nonzero length would be read through the null pointer.
std::string_view view(const char* text, size_t length) { return text != nullptr ? std::string_view(text, length) : ""; }

// Swaps each control byte for one '?', so a line feed in a path or message can't split its line of
// the record: "a\nb.rs" comes out as "a?b.rs". The cast to unsigned keeps bytes from 0x80 up, such
// as those of UTF-8 letters, from comparing as negative where char is signed and being replaced
// too.
void append_printable(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
}

void append_json(std::string& out, const Lists& lists, std::string_view path, const rscan_tolerant_result& r) {
  out.append("{\"file\":");
  append_json_string(out, path);
  // Shared by the calls below, each of which sets it for the text it returns. Each call is a
  // statement of its own because the order in which one call's arguments are evaluated is
  // unspecified: nested in `view`, `length` could be read before it is set.
  size_t length = 0;
  if (lists.definitions) {
    out.append(",\"definitions\":[");
    for (size_t i = 0, n = rscan_tolerant_result_definition_count(&r); i < n; ++i) {
      if (i != 0) out.push_back(',');
      const char* name = rscan_tolerant_result_definition(&r, i, &length);
      append_json_string(out, view(name, length));
    }
    out.push_back(']');
  }
  if (lists.imports) {
    out.append(",\"imports\":[");
    for (size_t i = 0, n = rscan_tolerant_result_import_count(&r); i < n; ++i) {
      // An import is a pair, local name first, so two of them give [["a","x::a"],["b","y::c"]].
      out.append(i != 0 ? ",[" : "[");
      const char* local = rscan_tolerant_result_import_local_name(&r, i, &length);
      append_json_string(out, view(local, length));
      out.push_back(',');
      const char* full = rscan_tolerant_result_import_full_path(&r, i, &length);
      append_json_string(out, view(full, length));
      out.push_back(']');
    }
    out.push_back(']');
  }
  if (lists.paths) {
    out.append(",\"paths\":[");
    for (size_t i = 0, n = rscan_tolerant_result_path_count(&r); i < n; ++i) {
      out.append(i != 0 ? ",[" : "[");
      // The line goes in as a bare number, the text as a string: [[12,"a::b"]].
      out.append(std::to_string(rscan_tolerant_result_path_line(&r, i)));
      out.push_back(',');
      const char* text = rscan_tolerant_result_path_text(&r, i, &length);
      append_json_string(out, view(text, length));
      out.push_back(']');
    }
    out.push_back(']');
  }
  // Written whichever lists were asked for. The leading comma is right even with none of them,
  // since "file" always comes first: {"file":"a.rs","problems":[]}.
  out.append(",\"problems\":[");
  for (size_t i = 0, n = rscan_tolerant_result_problem_count(&r); i < n; ++i) {
    const rscan_problem* p = rscan_tolerant_result_problem(&r, i);
    if (i != 0) out.push_back(',');
    out.append("{\"line\":" + std::to_string(p->line) + ",\"column\":" + std::to_string(p->column) + ",\"message\":");
    append_json_string(out, view(p->message, p->message_length));
    out.append(",\"first_line\":" + std::to_string(p->first_line) + ",\"last_line\":" + std::to_string(p->last_line) +
               "}");
  }
  out.append("]}\n");
}

// Unlike the JSON record, this one shows an empty list as "none" and says nothing about problems
// when there are none.
void append_text(std::string& out, const Lists& lists, std::string_view path, const rscan_tolerant_result& r) {
  append_printable(out, path);
  out.push_back('\n');
  size_t length = 0;
  if (lists.definitions) {
    const size_t count = rscan_tolerant_result_definition_count(&r);
    out.append("  definitions:");
    for (size_t i = 0; i < count; ++i) {
      // The space follows the label's colon, so names read "  definitions: a, b"; with no names
      // the loop adds nothing and " none" supplies its own space.
      out.append(i == 0 ? " " : ", ");
      const char* name = rscan_tolerant_result_definition(&r, i, &length);
      out.append(view(name, length));
    }
    out.append(count == 0 ? " none\n" : "\n");
  }
  if (lists.imports) {
    const size_t count = rscan_tolerant_result_import_count(&r);
    out.append(count == 0 ? "  imports: none\n" : "  imports:\n");
    for (size_t i = 0; i < count; ++i) {
      out.append("    ");
      const char* local = rscan_tolerant_result_import_local_name(&r, i, &length);
      out.append(view(local, length));
      out.append(" = ");
      const char* full = rscan_tolerant_result_import_full_path(&r, i, &length);
      out.append(view(full, length));
      out.push_back('\n');
    }
  }
  if (lists.paths) {
    const size_t count = rscan_tolerant_result_path_count(&r);
    out.append(count == 0 ? "  paths: none\n" : "  paths:\n");
    // Line numbers right-aligned in one column.
    size_t width = 1;
    // A first pass finds the widest number, since the padding of the first row depends on all the
    // rows.
    for (size_t i = 0; i < count; ++i) {
      width = std::max(width, std::to_string(rscan_tolerant_result_path_line(&r, i)).size());
    }
    for (size_t i = 0; i < count; ++i) {
      const std::string line = std::to_string(rscan_tolerant_result_path_line(&r, i));
      out.append("    ");
      out.append(width - line.size(), ' ');
      out.append(line);
      out.push_back(' ');
      const char* text = rscan_tolerant_result_path_text(&r, i, &length);
      out.append(view(text, length));
      out.push_back('\n');
    }
  }
  for (size_t i = 0, n = rscan_tolerant_result_problem_count(&r); i < n; ++i) {
    const rscan_problem* p = rscan_tolerant_result_problem(&r, i);
    out.append("  problem: line " + std::to_string(p->line) + ", column " + std::to_string(p->column) + ": ");
    append_printable(out, view(p->message, p->message_length));
    out.append(" (lines " + std::to_string(p->first_line) + "-" + std::to_string(p->last_line) + " left out)\n");
  }
  // An empty line ends every record, with or without problems, and parts it from the next file's.
  out.push_back('\n');
}

}  // namespace

// Any format other than text gets the JSON record. Both writers copy the texts into `out`, after
// what it already holds, so the record keeps no pointer into `result`.
void append_tolerant_result(std::string& out, Format format, const Lists& lists, std::string_view path,
                            const rscan_tolerant_result& result) {
  if (format == Format::text) {
    append_text(out, lists, path, result);
  } else {
    append_json(out, lists, path, result);
  }
}

}  // namespace rscan::tree
