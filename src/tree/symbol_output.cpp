#include "tree/symbol_output.h"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rscan/rscan.h"
#include "tree/output.h"
#include "tree/tags.h"

namespace rscan::tree {

namespace {

void append_number(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string_view view(rscan_string s) { return std::string_view(s.data, s.length); }

bool is_definition_kind(int kind) { return kind >= RSCAN_SYMBOL_CONST && kind <= RSCAN_SYMBOL_UNION; }

// A file name in a line-based format: control characters (a line feed, a
// tab) would break the line, so each becomes '?'.
void append_line_safe(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
}

void append_json_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

// --symbols: {"file":...,"symbols":[...]} and the lists asked for.
void append_json_record(std::string& out, const Lists& lists, std::string_view path, const rscan_symbols& s) {
  size_t n_symbols = 0;
  size_t n_imports = 0;
  size_t n_paths = 0;
  const rscan_symbol* symbols = rscan_symbols_symbols(&s, &n_symbols);
  const rscan_import* imports = rscan_symbols_imports(&s, &n_imports);
  const rscan_path* paths = rscan_symbols_paths(&s, &n_paths);
  out.append("{\"file\":");
  append_json_string(out, path);
  if (lists.definitions) {
    out.append(",\"definitions\":[");
    bool first = true;
    for (size_t i = 0; i < n_symbols; ++i) {
      if (!is_definition_kind(symbols[i].kind)) continue;
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, view(symbols[i].name));
    }
    out.push_back(']');
  }
  out.append(",\"symbols\":[");
  for (size_t i = 0; i < n_symbols; ++i) {
    const rscan_symbol& y = symbols[i];
    if (i != 0) out.push_back(',');
    out.append("{\"kind\":\"");
    out.append(rscan_symbol_kind_name(y.kind));
    out.append("\",\"name\":");
    append_json_string(out, view(y.name));
    for (const auto& [key, value] : {std::pair{"line", y.line}, std::pair{"column", y.column},
                                     std::pair{"item_line", y.item_line}, std::pair{"end_line", y.end_line}}) {
      out.push_back(',');
      append_json_key(out, key);
      append_number(out, value);
    }
    out.append(",\"scope\":");
    append_json_string(out, view(y.scope));
    out.append(",\"parent\":");
    if (y.parent == RSCAN_NO_PARENT) {
      out.append("null");
    } else {
      append_number(out, y.parent);
    }
    if (y.detail.length != 0) {
      out.append(",\"detail\":");
      append_json_string(out, view(y.detail));
    }
    if (y.trait_path.length != 0) {
      out.append(",\"trait\":");
      append_json_string(out, view(y.trait_path));
    }
    if (y.flags & RSCAN_SYMBOL_PUB) out.append(",\"pub\":true");
    if (y.flags & RSCAN_SYMBOL_OUT_OF_LINE) out.append(",\"out_of_line\":true");
    out.push_back('}');
  }
  out.push_back(']');
  if (lists.imports) {
    out.append(",\"imports\":[");
    for (size_t i = 0; i < n_imports; ++i) {
      const rscan_import& m = imports[i];
      if (i != 0) out.push_back(',');
      out.append("{\"local\":");
      append_json_string(out, view(m.local_name));
      out.append(",\"path\":");
      append_json_string(out, view(m.full_path));
      out.append(",\"line\":");
      append_number(out, m.line);
      out.append(",\"column\":");
      append_number(out, m.column);
      out.append(m.is_pub ? ",\"pub\":true}" : ",\"pub\":false}");
    }
    out.push_back(']');
  }
  if (lists.paths) {
    out.append(",\"paths\":[");
    for (size_t i = 0; i < n_paths; ++i) {
      if (i != 0) out.push_back(',');
      out.push_back('[');
      append_number(out, paths[i].line);
      out.push_back(',');
      append_number(out, paths[i].column);
      out.push_back(',');
      append_json_string(out, view(paths[i].text));
      out.push_back(']');
    }
    out.push_back(']');
  }
  out.append("}\n");
}

void append_grep_place(std::string& out, std::string_view path, uint64_t line, uint64_t column) {
  append_line_safe(out, path);
  out.push_back(':');
  append_number(out, line);
  out.push_back(':');
  append_number(out, column);
  out.push_back(':');
}

// --format grep: FILE:LINE:COLUMN:KIND NAME, then the imports and paths
// asked for in the same form.
void append_grep_record(std::string& out, const Lists& lists, std::string_view path, const rscan_symbols& s) {
  size_t n_symbols = 0;
  size_t n_imports = 0;
  size_t n_paths = 0;
  const rscan_symbol* symbols = rscan_symbols_symbols(&s, &n_symbols);
  const rscan_import* imports = rscan_symbols_imports(&s, &n_imports);
  const rscan_path* paths = rscan_symbols_paths(&s, &n_paths);
  if (lists.symbols || lists.definitions) {
    for (size_t i = 0; i < n_symbols; ++i) {
      const rscan_symbol& y = symbols[i];
      if (!lists.symbols && !is_definition_kind(y.kind)) continue;
      append_grep_place(out, path, y.line, y.column);
      out.append(rscan_symbol_kind_name(y.kind));
      out.push_back(' ');
      append_line_safe(out, view(y.name));
      out.push_back('\n');
    }
  }
  if (lists.imports) {
    for (size_t i = 0; i < n_imports; ++i) {
      append_grep_place(out, path, imports[i].line, imports[i].column);
      out.append(imports[i].is_pub ? "pub import " : "import ");
      out.append(view(imports[i].local_name));
      out.push_back(' ');
      out.append(view(imports[i].full_path));
      out.push_back('\n');
    }
  }
  if (lists.paths) {
    for (size_t i = 0; i < n_paths; ++i) {
      append_grep_place(out, path, paths[i].line, paths[i].column);
      out.append("path ");
      out.append(view(paths[i].text));
      out.push_back('\n');
    }
  }
}

// A tag's name: an identifier without the "r#" of a raw identifier, which
// is how editors see the word under the cursor.
std::string_view tag_name(std::string_view name) {
  if (name.starts_with("r#")) name.remove_prefix(2);
  return name;
}

// The kinds' tags file letters and long names, read from the library once.
struct TagKinds {
  char letter[RSCAN_SYMBOL_FOREIGN_TYPE + 1] = {};
  std::string_view name[RSCAN_SYMBOL_FOREIGN_TYPE + 1];
  TagKinds() {
    for (int k = 0; k <= RSCAN_SYMBOL_FOREIGN_TYPE; ++k) {
      letter[k] = rscan_symbol_kind_letter(k);
      const char* text = rscan_symbol_kind_tag_name(k);
      name[k] = text != nullptr ? std::string_view(text) : std::string_view();
    }
  }
};

const TagKinds& tag_kinds() {
  static const TagKinds kinds;
  return kinds;
}

// --format tags: NAME<tab>FILE<tab>LINE;"<tab>KIND<tab>line:LINE[<tab>SCOPE],
// SCOPE as ctags writes it: the parent's long kind name, a colon, and the
// names of the enclosing symbols joined by "::" (an impl block is known by
// its name, the last identifier of its self type). Without `with_file`, the
// lines are made without their FILE<tab>, as a tags run keeps them. Each
// line's length is reckoned first and the line written in place, at
// `sink.room(size)`; `sink.wrote(line, size)` follows each.
template <typename Sink>
void make_tag_lines(Sink& sink, std::string_view path, const rscan_symbols& s, bool with_file) {
  size_t n_symbols = 0;
  const rscan_symbol* symbols = rscan_symbols_symbols(&s, &n_symbols);
  const TagKinds& kinds = tag_kinds();
  const auto kind_index = [](int kind) {
    return kind >= 0 && kind <= RSCAN_SYMBOL_FOREIGN_TYPE ? static_cast<size_t>(kind) : size_t{0};
  };
  // The enclosing names from the innermost, to at most 64 levels.
  constexpr int kMaxLevels = 64;
  std::string_view chain[kMaxLevels];
  for (size_t i = 0; i < n_symbols; ++i) {
    const rscan_symbol& y = symbols[i];
    // An impl block's tag is at the line of its `impl`, as ctags puts it.
    const uint64_t line = y.kind == RSCAN_SYMBOL_IMPL ? y.item_line : y.line;
    // The line's digits, made once for both places.
    char digits[24];
    const std::string_view number(digits, std::to_chars(digits, digits + sizeof digits, line).ptr - digits);
    const std::string_view name = tag_name(view(y.name));
    int levels = 0;
    size_t scope_size = 0;
    std::string_view scope_kind;
    if (y.parent != RSCAN_NO_PARENT) {
      for (size_t p = y.parent; p != RSCAN_NO_PARENT && levels < kMaxLevels; p = symbols[p].parent) {
        chain[levels] = tag_name(view(symbols[p].name));
        scope_size += chain[levels].size();
        ++levels;
      }
      scope_kind = kinds.name[kind_index(symbols[y.parent].kind)];
      // The tab, the kind, the colon and the "::" between the names.
      scope_size += 2 + scope_kind.size() + 2 * static_cast<size_t>(levels - 1);
    }
    const std::string_view file_part = with_file ? path : std::string_view();
    // NAME, a tab, [FILE, a tab,] LINE, `;"`, a tab, KIND, a tab, `line:`,
    // LINE, [SCOPE,] a line feed.
    const size_t size =
        name.size() + 1 + (with_file ? file_part.size() + 1 : 0) + number.size() + 4 + 6 + number.size() + scope_size + 1;
    char* const begin = sink.room(size);
    char* p = begin;
    const auto put = [&p](std::string_view text) {
      std::memcpy(p, text.data(), text.size());
      p += text.size();
    };
    put(name);
    *p++ = '\t';
    if (with_file) {
      put(file_part);
      *p++ = '\t';
    }
    put(number);
    put(";\"\t");
    *p++ = kinds.letter[kind_index(y.kind)];
    put("\tline:");
    put(number);
    if (levels != 0) {
      *p++ = '\t';
      put(scope_kind);
      *p++ = ':';
      for (int l = levels - 1; l >= 0; --l) {
        put(chain[l]);
        if (l != 0) put("::");
      }
    }
    *p++ = '\n';
    assert(p == begin + size);
    sink.wrote(begin, size);
  }
}

// The tag lines of a file appended to `out`.
void append_tag_lines(std::string& out, std::string_view path, const rscan_symbols& s, bool with_file) {
  struct {
    std::string& out;
    char* room(size_t size) {
      const size_t at = out.size();
      out.resize(at + size);
      return out.data() + at;
    }
    void wrote(const char*, size_t) {}
  } sink{out};
  make_tag_lines(sink, path, s, with_file);
}

// A tags run's lines of one file, kept by the calling thread: written
// straight into the thread's kept lines (with the file named once), where
// they stay until the sort.
void keep_tag_lines(TagLines& kept, std::string_view path, const rscan_symbols& s) {
  struct {
    TagLines& kept;
    size_t used = 0;
    char* room(size_t size) {
      // Lines too long for 32-bit sizes: impossible from a file of at most
      // a few gigabytes, and refused rather than cut.
      used += size;
      if (used > UINT32_MAX) throw std::bad_alloc();
      return kept.room(size);
    }
    void wrote(const char* line, size_t size) {
      kept.wrote(size);
      kept.count_line(std::string_view(line, size - 1));
    }
  } sink{kept};
  // Room for lines of about 64 bytes, which most are within.
  size_t n_symbols = 0;
  rscan_symbols_symbols(&s, &n_symbols);
  kept.start_file(path, n_symbols * 64);
  try {
    make_tag_lines(sink, path, s, false);
  } catch (...) {
    kept.abandon_file();
    throw;
  }
  kept.finish_file();
}

}  // namespace

void append_symbol_error(std::string& out, Format format, std::string_view path, std::string_view message) {
  append_symbol_error(out, format, path, message, ErrorFacts{});
}

void append_symbol_error(std::string& out, Format format, std::string_view path, std::string_view message,
                         const ErrorFacts& facts) {
  if (format == Format::tags) {
    out.append(kTagErrorMarker);
    append_line_safe(out, path);
    out.push_back('\t');
    append_line_safe(out, message);
    out.push_back('\n');
    return;
  }
  if (format == Format::grep || format == Format::text || format == Format::text_lines) {
    // The place of the error, so that an editor's quickfix list jumps
    // there; the file's start when it has none.
    const bool placed = facts.line != 0;
    append_grep_place(out, path, placed ? facts.line : 1, placed ? facts.column : 1);
    out.append("error ");
    append_line_safe(out, message);
    out.push_back('\n');
    return;
  }
  // The lists' error record, which has these members in this order.
  append_error(out, format, path, message, facts);
}

namespace {

// The problems of a tolerant symbol scan, in the record just appended in
// `format` (see append_symbol_record).
void append_symbol_problems(std::string& out, Format format, std::string_view path, const rscan_symbols& s) {
  const size_t n = rscan_symbols_problem_count(&s);
  if (format == Format::tags || format == Format::grep || format == Format::text) {
    for (size_t i = 0; i < n; ++i) {
      const rscan_problem* p = rscan_symbols_problem(&s, i);
      const std::string where = "line " + std::to_string(p->line) + ", column " + std::to_string(p->column) + ": ";
      const std::string left_out =
          " (lines " + std::to_string(p->first_line) + "-" + std::to_string(p->last_line) + " left out)";
      if (format == Format::tags) {
        out.append(kTagErrorMarker);
        append_line_safe(out, path);
        out.append("\tproblem: ").append(where);
      } else {
        append_grep_place(out, path, p->line, p->column);
        out.append("problem ");
      }
      append_line_safe(out, std::string_view(p->message, p->message_length));
      out.append(left_out).push_back('\n');
    }
    return;
  }
  // JSON: the list goes before the record's closing brace.
  if (out.ends_with("}\n")) out.resize(out.size() - 2);
  out.append(",\"problems\":[");
  for (size_t i = 0; i < n; ++i) {
    const rscan_problem* p = rscan_symbols_problem(&s, i);
    if (i != 0) out.push_back(',');
    out.append("{\"line\":");
    append_number(out, p->line);
    out.append(",\"column\":");
    append_number(out, p->column);
    out.append(",\"message\":");
    append_json_string(out, std::string_view(p->message, p->message_length));
    out.append(",\"first_line\":");
    append_number(out, p->first_line);
    out.append(",\"last_line\":");
    append_number(out, p->last_line);
    out.push_back('}');
  }
  out.append("]}\n");
}

}  // namespace

bool append_symbol_record(std::string& out, Format format, const Lists& lists, std::string_view path,
                          std::string_view text, bool tolerant) {
  if (format == Format::tags && path.find_first_of("\t\n\r") != std::string_view::npos) {
    append_symbol_error(out, format, path, "a tags file cannot name a file whose name holds a tab or line break");
    return false;
  }
  // Only the lists shown are collected: a tags file needs no paths.
  const unsigned wanted = format == Format::tags ? 0u
                                                 : (lists.imports ? unsigned{RSCAN_WITH_IMPORTS} : 0u) |
                                                       (lists.paths ? unsigned{RSCAN_WITH_PATHS} : 0u);
  rscan_symbols* s = tolerant ? rscan_scan_symbols_tolerant_with(text.data(), text.size(), nullptr, 0, wanted)
                              : rscan_scan_symbols_with(text.data(), text.size(), nullptr, 0, wanted);
  if (s == nullptr) {
    append_symbol_error(out, format, path, "scanning the file: out of memory",
                        ErrorFacts{error_kind_name(RSCAN_ERROR_OUT_OF_MEMORY)});
    return false;
  }
  // The scan is freed however the record is made, memory running out
  // among it too.
  const std::unique_ptr<rscan_symbols, void (*)(rscan_symbols*)> owned(s, rscan_symbols_free);
  const bool ok = rscan_symbols_ok(s) != 0;
  if (!ok) {
    size_t length = 0;
    const char* message = rscan_symbols_error_message(s, &length);
    const int kind = rscan_symbols_error_kind(s);
    const ErrorFacts facts{error_kind_name(kind), rscan_symbols_error_line(s), rscan_symbols_error_column(s)};
    if (kind == RSCAN_ERROR_NOT_UTF8) {
      // The library checks the text once; a file is told where, as a
      // reading error.
      append_symbol_error(out, format, path,
                          "reading the file: not UTF-8 at line " + std::to_string(facts.line) + ", column " +
                              std::to_string(facts.column),
                          facts);
    } else {
      append_symbol_error(out, format, path, std::string_view(message, length), facts);
    }
  } else if (format == Format::tags) {
    // A tags run's lines are kept by the thread that made them, when a
    // collector wants them.
    if (TagLines* kept = TagCollector::this_thread(); kept != nullptr) {
      keep_tag_lines(*kept, path, *s);
    } else {
      append_tag_lines(out, path, *s, true);
    }
  } else if (format == Format::grep || format == Format::text || format == Format::text_lines) {
    append_grep_record(out, lists, path, *s);
  } else {
    append_json_record(out, lists, path, *s);
  }
  if (ok && tolerant) append_symbol_problems(out, format, path, *s);
  return ok;
}

}  // namespace rscan::tree
