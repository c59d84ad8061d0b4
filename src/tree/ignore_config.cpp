// The user's global excludes file, found as git finds it, from the user's
// own git configuration only: a repository's `.git/config` belongs to
// whoever made the tree and is never read. Only two settings matter here,
// `core.excludesFile` and `include.path`; the reader knows git's syntax
// (sections and subsections, quoting, escapes, comments, continued lines)
// so that it reads them where git would and nothing else.
#include <fcntl.h>

#include <cstdlib>
#include <string>

#include "tree/ignore_internal.h"

namespace rscan::tree {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_key_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads configuration text a character at a time, as git does: "\r\n" is
// one end of line and the end of the text is one more.
class ConfigCursor {
 public:
  explicit ConfigCursor(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }
  char next() {
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') c = text_[pos_++];
    if (c == '\n') ++line_;
    return c;
  }
  bool eof() const { return eof_; }
  size_t line() const { return line_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  bool eof_ = false;
};

// A section header after its '['; fills `section` (lower case) and
// `subsection`.
bool parse_section(ConfigCursor& in, std::string& section, std::string& subsection) {
  section.clear();
  subsection.clear();
  for (;;) {
    char c = in.next();
    if (in.eof()) return false;
    if (c == ']') break;
    if (is_space(c)) {
      // [section "subsection"]: the subsection is case-sensitive, a
      // backslash takes the next character as it is.
      do {
        if (c == '\n') return false;
        c = in.next();
      } while (is_space(c));
      if (c != '"') return false;
      for (;;) {
        c = in.next();
        if (c == '\n') return false;
        if (c == '"') break;
        if (c == '\\') {
          c = in.next();
          if (c == '\n') return false;
        }
        subsection.push_back(c);
      }
      return in.next() == ']';
    }
    if (!is_key_char(c) && c != '.') return false;
    section.push_back(lower(c));
  }
  // The old form [section.subsection].
  if (const size_t dot = section.find('.'); dot != std::string::npos) {
    subsection = section.substr(dot + 1);
    section.resize(dot);
  }
  return true;
}

// A value after its '=': surrounding blanks dropped, blanks within kept as
// spaces, quotes keep what they hold, `\\` `\"` `\n` `\t` `\b` escapes, a
// backslash at the end of a line continues it, `#` or `;` outside quotes
// begins a comment.
bool parse_value(ConfigCursor& in, std::string& value) {
  value.clear();
  bool quote = false;
  bool comment = false;
  size_t spaces = 0;
  for (;;) {
    char c = in.next();
    if (c == '\n') return !quote;
    if (comment) continue;
    if (is_space(c) && !quote) {
      if (!value.empty()) ++spaces;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(spaces, ' ');
    spaces = 0;
    if (c == '\\') {
      c = in.next();
      switch (c) {
        case '\n':
          continue;
        case 't':
          c = '\t';
          break;
        case 'b':
          c = '\b';
          break;
        case 'n':
          c = '\n';
          break;
        case '\\':
        case '"':
          break;
        default:
          return false;
      }
      value.push_back(c);
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value.push_back(c);
  }
}

}  // namespace

bool parse_git_config(std::string_view text, const std::function<void(const GitConfigEntry&)>& entry,
                      std::string* error) {
  ConfigCursor in(text);
  std::string section;
  std::string subsection;
  std::string key;
  std::string value;
  bool comment = false;
  auto fail = [&](size_t line) {
    if (error != nullptr) *error = "bad config line " + std::to_string(line);
    return false;
  };
  for (;;) {
    char c = in.next();
    if (c == '\n') {
      if (in.eof()) return true;
      comment = false;
      continue;
    }
    if (comment || is_space(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    const size_t line = in.line();
    if (c == '[') {
      if (!parse_section(in, section, subsection)) return fail(line);
      continue;
    }
    if (!is_alpha(c)) return fail(line);
    key.clear();
    while (is_key_char(c)) {
      key.push_back(lower(c));
      c = in.next();
    }
    while (c == ' ' || c == '\t') c = in.next();
    bool has_value = false;
    value.clear();
    if (c == '=') {
      has_value = true;
      if (!parse_value(in, value)) return fail(line);
    } else if (c == '#' || c == ';') {
      // A comment after a key without a value.
      while (in.next() != '\n') {
      }
    } else if (c != '\n') {
      return fail(line);
    }
    entry({section, subsection, key, value, has_value});
    if (in.eof()) return true;
  }
}

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// git's expansion of a path setting: "~" and "~/..." are the user's home;
// "~name/..." (another user's home) is not looked up here.
bool expand_path(const std::string& value, std::string& out) {
  if (!value.starts_with('~')) {
    out = value;
    return true;
  }
  if (value.size() > 1 && value[1] != '/') return false;
  const std::string home = env("HOME");
  if (home.empty()) return false;
  out = home + value.substr(1);
  return true;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct GlobalSearch {
  Warnings& warnings;
  std::string excludes;
  bool set = false;

  // Reads one configuration file and the files it includes, as deep as
  // git goes (10).
  void read(const std::string& path, int depth) {
    if (depth > 10) {
      warnings.add(path, "included too deeply; not read");
      return;
    }
    std::string text;
    // The user's own files may be links (dotfile managers make them).
    if (!read_rules_file(AT_FDCWD, path.c_str(), true, path, warnings, text)) return;
    std::string error;
    bool bad = false;
    std::vector<std::pair<std::string, std::string>> found;
    const bool ok = parse_git_config(
        text,
        [&](const GitConfigEntry& e) {
          if (!e.subsection.empty()) return;
          if (e.section == "core" && e.key == "excludesfile") {
            if (!e.has_value) {
              bad = true;
              return;
            }
            found.emplace_back("excludes", std::string(e.value));
          } else if (e.section == "include" && e.key == "path" && e.has_value) {
            found.emplace_back("include", std::string(e.value));
          }
        },
        &error);
    if (!ok) {
      // git refuses the whole file; so is it left out here, settings and all.
      warnings.add(path, error + "; not read");
      return;
    }
    if (bad) warnings.add(path, "core.excludesFile without a value; ignored");
    for (const auto& [what, value] : found) {
      std::string expanded;
      if (!expand_path(value, expanded)) {
        warnings.add(path, "cannot expand \"" + value + "\"; ignored");
        continue;
      }
      if (what == "excludes") {
        excludes = expanded;
        set = true;
      } else {
        if (!expanded.starts_with('/')) expanded = directory_of(path) + "/" + expanded;
        read(expanded, depth + 1);
      }
    }
  }
};

}  // namespace

std::string find_global_excludes_path(Warnings& warnings) {
  GlobalSearch search{warnings, {}, false};
  const std::string home = env("HOME");
  const std::string xdg = env("XDG_CONFIG_HOME");
  const std::string config_home = !xdg.empty() ? xdg : home.empty() ? std::string() : home + "/.config";
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL"); global != nullptr) {
    // The user's choice of one global file ("/dev/null" for none).
    if (*global != '\0' && std::string_view(global) != "/dev/null") search.read(global, 0);
  } else {
    if (!config_home.empty()) search.read(config_home + "/git/config", 0);
    if (!home.empty()) search.read(home + "/.gitconfig", 0);
  }
  if (search.set) {
    if (search.excludes.empty()) return {};
    if (!search.excludes.starts_with('/')) {
      // git would take it relative to the top of each repository, which
      // would make a file in the scanned tree the user's excludes.
      warnings.add(search.excludes, "core.excludesFile is not an absolute path; ignored");
      return {};
    }
    return search.excludes;
  }
  return config_home.empty() ? std::string() : config_home + "/git/ignore";
}

std::shared_ptr<const IgnoreFile> load_global_excludes(Warnings& warnings) {
  const std::string path = find_global_excludes_path(warnings);
  if (path.empty()) return nullptr;
  std::string text;
  if (!read_rules_file(AT_FDCWD, path.c_str(), true, path, warnings, text)) return nullptr;
  auto file = std::make_shared<IgnoreFile>(IgnoreFile::parse(text));
  if (file->empty()) return nullptr;
  return file;
}

}  // namespace rscan::tree
