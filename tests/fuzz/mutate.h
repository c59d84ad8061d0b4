// Edits of a Rust source as a person leaves it in the middle of an edit: a
// token dropped, duplicated, swapped with its neighbour, replaced by or
// preceded by a token from a vocabulary of Rust punctuation and keywords, a
// run of tokens deleted, or one character changed inside a token. Shared by
// the mutation fuzz target and the mutation sweep test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/lexer.h"

namespace rscan::testing {

enum class Edit : uint8_t { drop, duplicate, swap, replace, insert, delete_run, change_char, count };

// Tokens an edit may bring in: punctuation (joined and single), keywords,
// literals of every kind and a few names.
inline const std::vector<std::string_view>& vocabulary() {
  static const std::vector<std::string_view> words = {
      "(",       ")",      "[",      "]",      "{",     "}",      "<",     ">",        "::",          ":",      ";",
      ",",       ".",      "..",     "...",    "..=",   "=",      "==",    "=>",       "->",          "!",      "!=",
      "&",       "&&",     "|",      "||",     "+",     "-",      "*",     "/",        "%",           "^",      "<<",
      ">>",      ">=",     "<=",     "+=",     "#",     "@",      "?",     "$",        "~",           "'",      "'a",
      "'static", "_",      "as",     "async",  "await", "break",  "const", "continue", "crate",       "dyn",    "else",
      "enum",    "extern", "false",  "fn",     "for",   "if",     "impl",  "in",       "let",         "loop",   "match",
      "mod",     "move",   "mut",    "pub",    "ref",   "return", "self",  "Self",     "static",      "struct", "super",
      "trait",   "true",   "type",   "unsafe", "use",   "where",  "while", "union",    "macro_rules", "yield",  "try",
      "box",     "raw",    "gen",    "0",      "1u8",   "0x1f",   "1.0",   "1e3",      "1.0f64",      "'c'",    "b'c'",
      "\"s\"",   "r\"s\"", "b\"s\"", "c\"s\"", "r#x",   "x",      "T",     "Vec",      "#[a]",        "#![a]",  "///",
      "/*",      "*/",     "\\",
  };
  return words;
}

// Characters a changed character may become.
inline constexpr std::string_view kChangeChars = "azAZ09_:;.,'\"#!?()[]{}<>=+-*/&|^%@$~ \t\n\r";

// A small deterministic generator, so that every edit can be replayed.
struct Random {
  uint64_t state;
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// The byte extents of the tokens of `source`, or none when it does not lex.
inline std::vector<std::pair<uint32_t, uint32_t>> token_extents(std::string_view source) {
  syntax::TokenArray tokens;
  std::string error;
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (!syntax::lex(source, tokens, error)) return out;
  for (syntax::TokenIndex i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != syntax::TokenKind::Eof) out.emplace_back(tokens[i].start, tokens.end_of(i));
  }
  return out;
}

// Applies `edit` at token `at` of `source` (whose token extents are
// `tokens`), drawing any other choice from `random`. Text between tokens is
// kept, so the edit changes nothing else.
inline std::string mutate(std::string_view source, const std::vector<std::pair<uint32_t, uint32_t>>& tokens, Edit edit,
                          size_t at, Random& random) {
  std::string out(source);
  if (tokens.empty()) {
    if (out.empty()) return std::string(vocabulary()[random.below(vocabulary().size())]);
    out[random.below(out.size())] = kChangeChars[random.below(kChangeChars.size())];
    return out;
  }
  at %= tokens.size();
  const auto [start, end] = tokens[at];
  const std::string_view text = source.substr(start, end - start);
  const std::string_view word = vocabulary()[random.below(vocabulary().size())];
  switch (edit) {
    case Edit::drop:
      out.erase(start, end - start);
      break;
    case Edit::duplicate:
      out.insert(end, " " + std::string(text));
      break;
    case Edit::swap:
      if (at + 1 < tokens.size()) {
        const auto [next_start, next_end] = tokens[at + 1];
        out = std::string(source.substr(0, start)) + std::string(source.substr(next_start, next_end - next_start)) +
              std::string(source.substr(end, next_start - end)) + std::string(text) +
              std::string(source.substr(next_end));
      }
      break;
    case Edit::replace:
      out.replace(start, end - start, word);
      break;
    case Edit::insert:
      out.insert(start, std::string(word) + " ");
      break;
    case Edit::delete_run: {
      const size_t last = std::min(tokens.size() - 1, at + 1 + random.below(8));
      out.erase(start, tokens[last].second - start);
      break;
    }
    case Edit::change_char:
      out[start + random.below(end - start)] = kChangeChars[random.below(kChangeChars.size())];
      break;
    case Edit::count:
      break;
  }
  return out;
}

// A token edit of a source and where it was made.
struct EditedSource {
  std::string text;
  Edit edit;
  size_t at;
};

// The edits the tolerant scan's contract is checked on: at about 40 tokens
// of `source`, each dropped, duplicated, replaced and preceded by a word,
// keeping only the mutants that hold as many line breaks, brackets, quotes,
// `#` and `/` as `source` (so that what they change is one token's meaning).
inline std::vector<EditedSource> balanced_edits(std::string_view source) {
  std::vector<EditedSource> out;
  const auto tokens = token_extents(source);
  if (tokens.empty()) return out;
  Random random{static_cast<uint32_t>(source.size())};
  const size_t step = std::max<size_t>(1, tokens.size() / 40);
  for (size_t at = 0; at < tokens.size(); at += step) {
    for (Edit edit : {Edit::drop, Edit::duplicate, Edit::replace, Edit::insert}) {
      std::string mutant = mutate(source, tokens, edit, at, random);
      const auto keeps = [&](std::string_view chars) {
        for (char c : chars) {
          if (std::count(mutant.begin(), mutant.end(), c) != std::count(source.begin(), source.end(), c)) {
            return false;
          }
        }
        return true;
      };
      if (keeps("\n()[]{}\"'#/")) out.push_back(EditedSource{std::move(mutant), edit, at});
    }
  }
  return out;
}

}  // namespace rscan::testing
