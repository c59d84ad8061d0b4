// Error recovery in the parser's loops over items, members and statements.
// Each element is parsed as the exact parse parses it; only when one fails
// does anything here run: its nodes are rewound, the delimiters the failed
// parse had entered are put back, and the list resumes at the next place an
// element can begin. An error outside any list's element (a function's
// header, say) passes on to the enclosing list, which then leaves out the
// whole enclosing element, and what inner lists left out inside it with it.
// An element whose damage lies only in its header (a function's, an impl's,
// an `if`'s) or its outer attributes keeps its body: only the lines up to
// the body are left out.
#include "syntax/recovery.h"

#include <algorithm>

#include "syntax/parse_stack.h"
#include "syntax/parser_internal.h"

namespace rscan::syntax {

namespace {

// Passes the parse error being handled on to the enclosing list, noting
// where it is thrown from again (see clear_unwound_frames).
[[noreturn, gnu::noinline]] void rethrow_error() {
  note_throw_point();
  throw;
}

bool is_open_kind(TokenKind k) { return k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace; }

// Whether the token at `i` can begin an item (with its attributes).
bool can_begin_item(std::string_view text, const TokenArray& tokens, TokenIndex i, TokenIndex end) {
  const TokenKind next = i + 1 < end ? tokens[i + 1].kind : TokenKind::Eof;
  switch (tokens[i].kind) {
    case TokenKind::KwFn:
    case TokenKind::KwPub:
    case TokenKind::KwStruct:
    case TokenKind::KwEnum:
    case TokenKind::KwImpl:
    case TokenKind::KwTrait:
    case TokenKind::KwMod:
    case TokenKind::KwUse:
    case TokenKind::KwConst:
    case TokenKind::KwStatic:
    case TokenKind::KwType:
    case TokenKind::KwExtern:
    case TokenKind::KwUnsafe:
    case TokenKind::KwAsync:
    case TokenKind::KwMacro:
    case TokenKind::DocOuter:
      return true;
    case TokenKind::Pound:
      return next == TokenKind::LBracket;
    case TokenKind::Ident: {
      // A macro call (`macro_rules! m`, `m! { ... }`) or an item that
      // begins with a contextual keyword (`union U`, `auto trait T`).
      if (next == TokenKind::Not) return true;
      if (tokens[i].flags & kRaw) return false;
      const std::string_view word = tokens.text_of(text, i);
      return (word == "union" || word == "auto" || word == "default" || word == "safe") &&
             (next == TokenKind::Ident || is_keyword(next));
    }
    default:
      return false;
  }
}

// Whether the token at `i` could be the prefix of an item that goes on after
// it: a doc comment, an outer attribute's `]`, a keyword such as `pub` or
// `unsafe`, the ABI string after `extern`.
bool ends_item_prefix(const TokenArray& tokens, TokenIndex i) {
  const TokenKind k = tokens[i].kind;
  if (k == TokenKind::DocOuter || is_keyword(k)) return true;
  if (k == TokenKind::RBracket) {
    const TokenIndex open = tokens.partner(i);
    return open > 0 && tokens[open - 1].kind == TokenKind::Pound;
  }
  if (k == TokenKind::Str) return i > 0 && tokens[i - 1].kind == TokenKind::KwExtern;
  return false;
}

// Whether a statement can begin at `i` in a block, given what came before.
// After a `;` every token that can begin a statement counts. After a `}` or
// another token that can end an expression, only a token that could not go
// on with that expression (an identifier, a keyword that begins a
// statement, a literal, an attribute): not an operator, `(`, `[`, `.`, `?`,
// `as` or `else`. `same_column` says the token is where the failed
// statement began, which is required after tokens other than `;` and `}`.
// `after_semi` asks whether the token can begin a statement at all.
bool can_begin_statement(std::string_view text, const TokenArray& tokens, TokenIndex i, TokenIndex end,
                         bool same_column, bool after_semi = false) {
  const TokenKind k = tokens[i].kind;
  const TokenKind prev = after_semi ? TokenKind::Semi : tokens[i - 1].kind;
  bool starter = false;
  switch (k) {
    case TokenKind::Ident:
    case TokenKind::Lifetime:
    case TokenKind::KwLet:
    case TokenKind::KwIf:
    case TokenKind::KwMatch:
    case TokenKind::KwFor:
    case TokenKind::KwWhile:
    case TokenKind::KwLoop:
    case TokenKind::KwReturn:
    case TokenKind::KwBreak:
    case TokenKind::KwContinue:
    case TokenKind::KwSelfValue:
    case TokenKind::KwSelfType:
    case TokenKind::KwSuper:
    case TokenKind::KwCrate:
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Str:
    case TokenKind::Char:
    case TokenKind::KwTrue:
    case TokenKind::KwFalse:
      starter = true;
      break;
    default:
      starter = can_begin_item(text, tokens, i, end);
      break;
  }
  if (prev == TokenKind::Semi) {
    switch (k) {
      case TokenKind::LParen:
      case TokenKind::LBracket:
      case TokenKind::LBrace:
      case TokenKind::Star:
      case TokenKind::And:
      case TokenKind::AndAnd:
      case TokenKind::Minus:
      case TokenKind::Not:
      case TokenKind::ColonColon:
      case TokenKind::Lt:
      case TokenKind::Or:
      case TokenKind::OrOr:
        return true;
      default:
        return starter;
    }
  }
  if (!starter) return false;
  if (prev == TokenKind::RBrace) return true;
  if (!same_column) return false;
  switch (prev) {
    case TokenKind::Ident:
    case TokenKind::RParen:
    case TokenKind::RBracket:
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Str:
    case TokenKind::Char:
    case TokenKind::Question:
    case TokenKind::KwSelfValue:
    case TokenKind::KwSelfType:
      return true;
    default:
      return false;
  }
}

// Whether a match arm can begin at `i`: with its attributes, or its pattern.
bool can_begin_arm(const TokenArray& tokens, TokenIndex i) {
  switch (tokens[i].kind) {
    case TokenKind::Ident:
    case TokenKind::Underscore:
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Str:
    case TokenKind::Char:
    case TokenKind::Byte:
    case TokenKind::ByteStr:
    case TokenKind::KwTrue:
    case TokenKind::KwFalse:
    case TokenKind::KwSelfType:
    case TokenKind::KwSelfValue:
    case TokenKind::KwSuper:
    case TokenKind::KwCrate:
    case TokenKind::KwRef:
    case TokenKind::KwMut:
    case TokenKind::KwBox:
    case TokenKind::LParen:
    case TokenKind::LBracket:
    case TokenKind::And:
    case TokenKind::AndAnd:
    case TokenKind::Minus:
    case TokenKind::ColonColon:
    case TokenKind::Lt:
    case TokenKind::Or:
    case TokenKind::DotDot:
    case TokenKind::DocOuter:
    case TokenKind::Pound:
      return true;
    default:
      return false;
  }
}

// Whether the element at `first` reads as a struct literal's first field
// (`a: 1`, `a,`, `0: x`): what a block's first statement looks like when
// the block is the braces of a struct literal whose path the edit took
// away, or a match's arms are a block's statements.
bool looks_like_field(const TokenArray& tokens, TokenIndex first, TokenIndex end) {
  const TokenKind k = tokens[first].kind;
  if (k != TokenKind::Ident && k != TokenKind::Int) return false;
  const TokenKind next = first + 1 < end ? tokens[first + 1].kind : TokenKind::Eof;
  return next == TokenKind::Colon || next == TokenKind::Comma;
}

// The first token from `i` on, before `end`, after outer doc comments and
// `#[...]` attributes.
static TokenIndex skip_outer_attrs(const TokenArray& tokens, TokenIndex i, TokenIndex end) {
  while (i < end) {
    if (tokens[i].kind == TokenKind::DocOuter) {
      ++i;
    } else if (tokens[i].kind == TokenKind::Pound && i + 1 < end && tokens[i + 1].kind == TokenKind::LBracket) {
      i = tokens.partner(i + 1) + 1;
    } else {
      break;
    }
  }
  return i;
}

// The first token from `i` on, before `end`, after a `pub` or `pub(...)`.
static TokenIndex skip_visibility(const TokenArray& tokens, TokenIndex i, TokenIndex end) {
  if (i < end && tokens[i].kind == TokenKind::KwPub) {
    ++i;
    if (i < end && tokens[i].kind == TokenKind::LParen) i = tokens.partner(i) + 1;
  }
  return i;
}

// Whether the element at `first` reads as a struct's field or an enum's
// variant: after its attributes and visibility, a name followed by `:`,
// `,`, `(`, `{`, `=` or the end of the list. In a list of members or items
// that is what an edit of the container's keyword (`enum` made `impl`,
// `struct` made `mod`) leaves, and it is the one element no such list
// takes.
bool looks_like_field_or_variant(const TokenArray& tokens, TokenIndex first, TokenIndex end) {
  const TokenIndex i = skip_visibility(tokens, skip_outer_attrs(tokens, first, end), end);
  if (i >= end || tokens[i].kind != TokenKind::Ident) return false;
  const TokenKind next = i + 1 < end ? tokens[i + 1].kind : TokenKind::Eof;
  return next == TokenKind::Colon || next == TokenKind::Comma || next == TokenKind::LParen ||
         next == TokenKind::LBrace || next == TokenKind::Eq || next == TokenKind::Eof;
}

}  // namespace

TokenIndex resume_point(std::string_view text, const TokenArray& tokens, const LineTable& lines, TokenIndex first,
                        TokenIndex end, ListKind kind, TokenIndex error_at) {
  const bool statements = kind == ListKind::Statements;
  if (first >= end) return end;
  const auto step = [&](TokenIndex i) { return is_open_kind(tokens[i].kind) ? tokens.partner(i) + 1 : i + 1; };
  const uint32_t first_start = tokens[first].start;
  const uint64_t column = statements ? lines.column_of(text, first_start) : 0;
  for (TokenIndex i = step(first); i < end; i = step(i)) {
    // The token the error was found at may be where the edit is (a `.`
    // dropped before it): it is never where the list resumes.
    if (i == error_at) continue;
    if (lines.line_of(tokens[i].start) == lines.line_of(tokens.end_of(i - 1))) continue;
    if (ends_item_prefix(tokens, i - 1)) continue;
    if (statements) {
      if (can_begin_statement(text, tokens, i, end, lines.column_of(text, tokens[i].start) == column)) return i;
      continue;
    }
    if (kind == ListKind::Elements || kind == ListKind::Fields) {
      if (tokens[i - 1].kind == TokenKind::Comma) return i;
      continue;
    }
    if (kind == ListKind::Arms) {
      const TokenKind prev = tokens[i - 1].kind;
      if ((prev == TokenKind::Comma || prev == TokenKind::RBrace) && can_begin_arm(tokens, i)) return i;
      continue;
    }
    if (!can_begin_item(text, tokens, i, end)) continue;
    // After a token that needs more (`=`, `,`, an operator) the line goes
    // on with what came before; a macro call begins an item only after one
    // ended.
    const TokenKind prev = tokens[i - 1].kind;
    const bool after_end = prev == TokenKind::Semi || prev == TokenKind::RBrace;
    if (tokens[i].kind == TokenKind::Ident && !after_end) continue;
    if (!after_end && prev != TokenKind::RParen && prev != TokenKind::RBracket && prev != TokenKind::DocInner &&
        !is_literal(prev) && prev != TokenKind::Ident && prev != TokenKind::Lifetime && prev != TokenKind::Question) {
      continue;
    }
    return i;
  }
  return end;
}

// Whether the `{` at `open` begins a function's body: looking back from it
// over whole groups (the parameters, generic arguments in braces) for `fn`,
// before anything that ends or separates what came before.
static bool is_fn_body(const TokenArray& tokens, TokenIndex open) {
  TokenIndex i = open;
  for (int steps = 0; i > 0 && steps < 4096; ++steps) {
    --i;
    switch (tokens[i].kind) {
      case TokenKind::KwFn:
        return true;
      case TokenKind::RParen:
      case TokenKind::RBracket:
      case TokenKind::RBrace:
        i = tokens.partner(i);
        break;
      case TokenKind::LParen:
      case TokenKind::LBracket:
      case TokenKind::LBrace:
      case TokenKind::Semi:
      case TokenKind::Comma:
      case TokenKind::Eq:
      case TokenKind::FatArrow:
      case TokenKind::Or:
      case TokenKind::OrOr:
        return false;
      default:
        break;
    }
  }
  return false;
}

// Whether the list whose group opens at `open` lies inside the parentheses
// or brackets of a call named by a plain path (`f(...)`, `a::f(...)`,
// `v[...]`), or in or inside a group right after `!`: in the valid file
// that may have been a macro call whose `!` or name the edit took away,
// whose body is never walked, so nothing inside may be kept. Looks back
// over whole groups for the groups around `open`.
static bool inside_plain_call(const TokenArray& tokens, TokenIndex open) {
  // A group right after `!` (`!{ ... }`) may be a macro's body whose name
  // the edit took away.
  if (open > 0 && tokens[open - 1].kind == TokenKind::Not) return true;
  TokenIndex i = open;
  while (i > 0) {
    --i;
    const TokenKind k = tokens[i].kind;
    if (k == TokenKind::RParen || k == TokenKind::RBracket || k == TokenKind::RBrace) {
      i = tokens.partner(i);
      continue;
    }
    if ((k == TokenKind::LParen || k == TokenKind::LBracket) && i > 0 && tokens[i - 1].kind == TokenKind::Ident &&
        !(i > 1 && tokens[i - 2].kind == TokenKind::Dot)) {
      return true;
    }
    if ((k == TokenKind::LParen || k == TokenKind::LBracket || k == TokenKind::LBrace) && i > 0 &&
        tokens[i - 1].kind == TokenKind::Not) {
      return true;
    }
  }
  return false;
}

// Whether a token of kind `k` is one no function header has next to its
// name: a literal, or an operator that neither begins generics or
// parameters nor reads as a typed item's (`:`, `=`) or a macro's (`!`).
static bool is_stray_token(TokenKind k) {
  switch (k) {
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Str:
    case TokenKind::Char:
    case TokenKind::At:
    case TokenKind::Plus:
    case TokenKind::Minus:
    case TokenKind::Star:
    case TokenKind::Slash:
    case TokenKind::Percent:
    case TokenKind::Caret:
    case TokenKind::And:
    case TokenKind::Or:
    case TokenKind::Dot:
    case TokenKind::Question:
    case TokenKind::Tilde:
    case TokenKind::Dollar:
      return true;
    default:
      return false;
  }
}

// The body's `{` of the function header whose `fn` is at `fn` and whose
// name, when it has one, is at `at` (else `at` is `fn`): the first `{`
// after `at`, or kNoToken (see damaged_fn_header_body).
static TokenIndex scan_fn_header(std::string_view text, const TokenArray& tokens, const LineTable& lines,
                                 TokenIndex first, TokenIndex fn, TokenIndex at, TokenIndex end, TokenIndex error_at,
                                 TokenIndex* span_from) {
  const TokenIndex i = fn;
  const uint64_t column = lines.column_of(text, tokens[first].start);
  for (TokenIndex j = at + 1; j < end;) {
    const TokenKind k = tokens[j].kind;
    if (k == TokenKind::LBrace) {
      if (error_at > j) return kNoToken;
      // An error after the name leaves the attributes as they were: the
      // span begins after them.
      *span_from = first;
      if (error_at > at + 1) {
        while (*span_from < i) {
          const TokenKind a = tokens[*span_from].kind;
          if (a == TokenKind::DocOuter) {
            ++*span_from;
          } else if (a == TokenKind::Pound && tokens[*span_from + 1].kind == TokenKind::LBracket) {
            *span_from = tokens.partner(*span_from + 1) + 1;
          } else {
            break;
          }
        }
      }
      return j;
    }
    if (k == TokenKind::Semi) return kNoToken;
    if (lines.line_of(tokens[j].start) != lines.line_of(tokens.end_of(j - 1)) &&
        lines.column_of(text, tokens[j].start) <= column && k != TokenKind::RParen && k != TokenKind::Gt &&
        k != TokenKind::Arrow && k != TokenKind::Shr && k != TokenKind::KwWhere) {
      return kNoToken;
    }
    j = is_open_kind(k) ? tokens.partner(j) + 1 : j + 1;
  }
  return kNoToken;
}

// Where a function whose header the edit damaged has its body: for the
// element at `first` that reads, after a prefix (its attributes, visibility
// and qualifiers, however damaged), as `fn NAME (` or `fn NAME <`, with the
// error found in the prefix or after the token after the name and no later
// than the body's `{`, the index of that `{`; kNoToken otherwise. All of the
// element before the `{` is left out, so only the name and the body must be
// the valid file's. The header runs over whole groups up to the first `{`; it
// ends without a body at a `;` or at a line that begins at or left of the
// element's column with anything but what a header's lines begin with
// (`)`, `>`, `->`, `where`, `{`): a line like that may begin the next
// element, which the edit joined to this one. Sets `*name` to the name.
// In a list of items the name is kept, so a name after which the edit may
// have put a token (`fn x foo(`) is refused, and so are the names of the
// traits whose paths take parenthesized arguments, where `impl Fn() {` may
// have been the valid file's.
static TokenIndex damaged_fn_header_body(std::string_view text, const TokenArray& tokens, const LineTable& lines,
                                         TokenIndex first, TokenIndex end, TokenIndex error_at, TokenIndex* name,
                                         TokenIndex* span_from, bool need_name, bool keyword_may_be_lost) {
  // The prefix: attributes (also a bracket group whose `#` the edit took
  // away), visibility and qualifiers, or whatever the edit made of them,
  // but nothing that ends an element or opens a body.
  TokenIndex i = first;
  for (int steps = 0;; ++steps) {
    if (i >= end || steps >= 64) return kNoToken;
    const TokenKind k = tokens[i].kind;
    if (k == TokenKind::KwFn || k == TokenKind::Semi || k == TokenKind::LBrace || k == TokenKind::RBrace) break;
    // Only what a function's prefix holds, and the token the error was
    // found at: the valid file's function then began at `first` too, with
    // the lines its excluded ranges test (a prefix that held another item,
    // `use a::b` whose `;` the edit took away, would not tell where).
    const bool prefix_token = k == TokenKind::DocOuter || k == TokenKind::Pound || k == TokenKind::Not ||
                              k == TokenKind::LBracket || k == TokenKind::KwPub || k == TokenKind::KwConst ||
                              k == TokenKind::KwAsync || k == TokenKind::KwUnsafe || k == TokenKind::KwExtern ||
                              k == TokenKind::Str ||
                              (k == TokenKind::LParen && i > first && tokens[i - 1].kind == TokenKind::KwPub) ||
                              (k == TokenKind::Ident && !(tokens[i].flags & kRaw) &&
                               (tokens.text_of(text, i) == "safe" || tokens.text_of(text, i) == "default"));
    // Where items or members go, a name and its parenthesized parameters
    // read only as a function's header whose `fn` the edit replaced (the
    // error at the token in its place) or took away (the error at the
    // name). (Generics after the name would read as an impl's header too,
    // `impl` taken away.)
    if (keyword_may_be_lost && k == TokenKind::Ident && (i == error_at || (i > first && i - 1 == error_at)) &&
        i + 2 < end && tokens[i + 1].kind == TokenKind::LParen && tokens.partner(i + 1) + 1 < end &&
        (tokens[tokens.partner(i + 1) + 1].kind == TokenKind::Arrow ||
         tokens[tokens.partner(i + 1) + 1].kind == TokenKind::LBrace ||
         tokens[tokens.partner(i + 1) + 1].kind == TokenKind::KwWhere)) {
      // (What follows the parentheses is what follows a function's
      // parameters, not an item's keyword: `pub(crate) mod` with `pub`
      // spoilt is no function.)
      const std::string_view word = tokens.text_of(text, i);
      if (word == "Fn" || word == "FnMut" || word == "FnOnce" || word == "AsyncFn" || word == "AsyncFnMut" ||
          word == "AsyncFnOnce") {
        return kNoToken;
      }
      *name = need_name ? i : kNoToken;
      return scan_fn_header(text, tokens, lines, first, i, i, end, error_at, span_from);
    }
    if (!prefix_token && i != error_at) return kNoToken;
    i = is_open_kind(k) ? tokens.partner(i) + 1 : i + 1;
  }
  if (i + 2 >= end || tokens[i].kind != TokenKind::KwFn) return kNoToken;
  // `fn fn f(`, the error at the second `fn`: the first is the damage, and
  // the name after the second is the valid file's.
  bool doubled = false;
  if (tokens[i + 1].kind == TokenKind::KwFn && error_at == i + 1 && i + 3 < end) {
    ++i;
    doubled = true;
  }
  TokenIndex at = i + 1;
  if (!need_name) {
    // A member defines no name: only its body must be a function's, which
    // it is whatever the edit did after `fn`.
    *name = kNoToken;
    return scan_fn_header(text, tokens, lines, first, i, i, end, error_at, span_from);
  }
  // A stray token the edit put next to the name, where the error is found:
  // `fn 1 f(`, `fn f@ (`, or the name doubled, `fn f f(`. No valid header
  // has a literal or such an operator there, so the name is the valid
  // file's.
  const auto opens_params = [&](TokenIndex j) {
    return j < end && (tokens[j].kind == TokenKind::LParen || tokens[j].kind == TokenKind::Lt);
  };
  bool stray = false;
  if (!doubled && error_at == at && is_stray_token(tokens[at].kind) && at + 2 < end &&
      tokens[at + 1].kind == TokenKind::Ident && opens_params(at + 2)) {
    ++at;
    stray = true;
  }
  if (tokens[at].kind != TokenKind::Ident) return kNoToken;
  TokenIndex params = at + 1;
  if (!doubled && !stray && error_at == at + 1 && opens_params(at + 2) &&
      (is_stray_token(tokens[at + 1].kind) ||
       (tokens[at + 1].kind == TokenKind::Ident && tokens.text_of(text, at + 1) == tokens.text_of(text, at)))) {
    params = at + 2;
    stray = true;
  }
  if (!opens_params(params)) return kNoToken;
  // An error in the prefix leaves the name as it was (the edit was before
  // it); one at `fn`, the name or the token after it may have changed it.
  if (!doubled && !stray && error_at >= i && error_at <= at + 1) return kNoToken;
  const std::string_view word = tokens.text_of(text, at);
  if (word == "Fn" || word == "FnMut" || word == "FnOnce" || word == "AsyncFn" || word == "AsyncFnMut" ||
      word == "AsyncFnOnce") {
    return kNoToken;
  }
  *name = at;
  return scan_fn_header(text, tokens, lines, first, i, at, end, error_at, span_from);
}

// Where an item whose outer attributes the edit damaged goes on after them:
// for the element at `first` that begins with a prefix of doc comments and
// bracket groups after `#`, `#!` or nothing (the `#` the edit took away),
// with the error found inside that prefix, the first token after it;
// kNoToken otherwise. The edit lies in the prefix, so what follows it is
// the valid file's item, whose lines begin where the prefix does.
static TokenIndex damaged_attributes_end(const TokenArray& tokens, TokenIndex first, TokenIndex end,
                                         TokenIndex error_at) {
  TokenIndex i = first;
  // The error at a token right before the attributes (`# #[a]`, `*[a]`
  // with the `#` replaced): nothing but attributes follows such a token
  // where an element begins, so the edit is there.
  if (error_at == first && first + 2 < end && !is_open_kind(tokens[first].kind) &&
      (tokens[first + 1].kind == TokenKind::LBracket ||
       (tokens[first + 1].kind == TokenKind::Pound && tokens[first + 2].kind == TokenKind::LBracket))) {
    ++i;
  }
  while (i < end) {
    const TokenKind k = tokens[i].kind;
    if (k == TokenKind::DocOuter) {
      ++i;
    } else if (k == TokenKind::LBracket) {
      i = tokens.partner(i) + 1;
    } else if (k == TokenKind::Pound && i + 1 < end && tokens[i + 1].kind == TokenKind::LBracket) {
      i = tokens.partner(i + 1) + 1;
    } else if (k == TokenKind::Pound && i + 2 < end && tokens[i + 1].kind == TokenKind::Not &&
               tokens[i + 2].kind == TokenKind::LBracket) {
      i = tokens.partner(i + 2) + 1;
    } else {
      break;
    }
  }
  if (i == first || i >= end || error_at < first || error_at >= i) return kNoToken;
  return i;
}

// Where an `impl` whose header the edit damaged has its members: for the
// element at `first` that reads, after its attributes, as `unsafe`? `impl`
// followed by generics or a path, with the error found after `impl` and no
// later than the `{`, the index of that `{`; kNoToken otherwise. The header
// must be a trait's implementation (`for` in it) or hold no `:` (a trait's
// header made `impl`, `trait A: B {`, would have one) nor `!`, and no `pub`
// or `const` (such an impl is not walked); before any `for`, no `(` after a
// name or `>` (a function's header made `impl`). It ends without a body as a
// function's header does. `*span_from` is the first token after the
// attributes, which are kept.
static TokenIndex damaged_impl_header_body(std::string_view text, const TokenArray& tokens, const LineTable& lines,
                                           TokenIndex first, TokenIndex end, TokenIndex error_at,
                                           TokenIndex* span_from) {
  TokenIndex i = skip_outer_attrs(tokens, first, end);
  const TokenIndex from = i;
  if (i < end && tokens[i].kind == TokenKind::KwUnsafe) ++i;
  if (i + 1 >= end || tokens[i].kind != TokenKind::KwImpl || error_at <= i) return kNoToken;
  const TokenKind after = tokens[i + 1].kind;
  if (after != TokenKind::Lt && after != TokenKind::Ident && after != TokenKind::ColonColon &&
      after != TokenKind::Not && after != TokenKind::KwCrate && after != TokenKind::KwSuper) {
    return kNoToken;
  }
  const uint64_t column = lines.column_of(text, tokens[first].start);
  bool has_for = false;
  bool has_colon = false;
  // A `(` right after a name or `>` before any `for`: a function's
  // parameters (`fn f() {` with `fn` made `impl`).
  bool params = false;
  for (TokenIndex j = i + 1; j < end;) {
    const TokenKind k = tokens[j].kind;
    if (k == TokenKind::LParen && !has_for &&
        (tokens[j - 1].kind == TokenKind::Ident || tokens[j - 1].kind == TokenKind::Gt)) {
      params = true;
    }
    if (k == TokenKind::LBrace) {
      if (error_at > j || (!has_for && (has_colon || after == TokenKind::Not)) || params) return kNoToken;
      *span_from = from;
      return j;
    }
    if (k == TokenKind::Semi || k == TokenKind::KwPub || k == TokenKind::KwConst) return kNoToken;
    if (k == TokenKind::KwFor) has_for = true;
    if (k == TokenKind::Colon) has_colon = true;
    if (lines.line_of(tokens[j].start) != lines.line_of(tokens.end_of(j - 1)) &&
        lines.column_of(text, tokens[j].start) <= column && k != TokenKind::Gt && k != TokenKind::KwWhere &&
        k != TokenKind::KwFor) {
      return kNoToken;
    }
    j = is_open_kind(k) ? tokens.partner(j) + 1 : j + 1;
  }
  return kNoToken;
}

// Whether the parameters of the function whose name is at `name` show that
// it was one in the valid file too, when it is a statement: `if f(a) {`
// with `if` made `fn` reads as a function, but a parameter with a type
// (`a: T`) or a receiver (`self`, `&self`, `&mut self`) cannot be a call's
// argument.
static bool params_show_fn(const TokenArray& tokens, TokenIndex name, TokenIndex end) {
  const TokenIndex open = name + 1;
  if (open >= end || tokens[open].kind != TokenKind::LParen) return false;
  const TokenIndex close = tokens.partner(open);
  TokenIndex i = open + 1;
  if (i < close && tokens[i].kind == TokenKind::And) ++i;
  if (i < close && tokens[i].kind == TokenKind::Lifetime) ++i;
  if (i < close && tokens[i].kind == TokenKind::KwMut) ++i;
  if (i < close && tokens[i].kind == TokenKind::KwSelfValue) return true;
  for (i = open + 1; i < close; i = is_open_kind(tokens[i].kind) ? tokens.partner(i) + 1 : i + 1) {
    if (tokens[i].kind == TokenKind::Colon) return true;
  }
  return false;
}

// Where a statement `if`, `while` or `for` whose head the edit damaged has
// its block: for the element at `first` that begins (after attributes) with
// one of those keywords, not before what begins an item, with the error
// found after it and no later than
// the first `{` at the head's level, the index of that `{`; kNoToken
// otherwise. A head with `let` needs an `=` before the `{`, and a `for` an
// `in` (else the `{` may be a struct pattern's); the block must be followed
// by what begins a statement (not an operator or `.`) or, after `if`, by
// `else` and its block or `if`, which are kept too. The head ends
// without a block as a function's header does. `*span_from` is the first
// token after the attributes, which are kept.
static TokenIndex damaged_block_head_body(std::string_view text, const TokenArray& tokens, const LineTable& lines,
                                          TokenIndex first, TokenIndex end, TokenIndex error_at,
                                          TokenIndex* span_from) {
  TokenIndex i = first;
  while (i + 1 < end && tokens[i].kind == TokenKind::Pound && tokens[i + 1].kind == TokenKind::LBracket) {
    i = tokens.partner(i + 1) + 1;
  }
  if (i >= end || error_at <= i) return kNoToken;
  const TokenKind head = tokens[i].kind;
  if (head != TokenKind::KwIf && head != TokenKind::KwWhile && head != TokenKind::KwFor) return kNoToken;
  // The keyword may have been put before an item (`while struct S {`),
  // whose braces are no block.
  if (i + 1 < end && (can_begin_item(text, tokens, i + 1, end) || tokens[i + 1].kind == TokenKind::Pound)) {
    return kNoToken;
  }
  const uint64_t column = lines.column_of(text, tokens[first].start);
  bool needs = head == TokenKind::KwFor;
  bool found = false;
  for (TokenIndex j = i + 1; j < end;) {
    const TokenKind k = tokens[j].kind;
    if (k == TokenKind::LBrace) {
      if (error_at > j || (needs && !found)) return kNoToken;
      const TokenIndex after = tokens.partner(j) + 1;
      if (after < end && !(head == TokenKind::KwIf && tokens[after].kind == TokenKind::KwElse) &&
          !can_begin_statement(text, tokens, after, end, false)) {
        return kNoToken;
      }
      *span_from = i;
      return j;
    }
    if (k == TokenKind::Semi) return kNoToken;
    if (k == TokenKind::KwLet && head != TokenKind::KwFor) needs = true;
    if ((head == TokenKind::KwFor && k == TokenKind::KwIn) || (head != TokenKind::KwFor && k == TokenKind::Eq)) {
      found = true;
    }
    if (lines.line_of(tokens[j].start) != lines.line_of(tokens.end_of(j - 1)) &&
        lines.column_of(text, tokens[j].start) <= column) {
      return kNoToken;
    }
    j = is_open_kind(k) ? tokens.partner(j) + 1 : j + 1;
  }
  return kNoToken;
}

// Whether the group from `open` to `close` holds a `=>` of its own (not in
// a group inside it): a block's statements never do, nor any container's
// elements but a match's arms, so the group was a match's in the valid file
// too, whatever its first arm's damage.
static bool has_top_level_arrow(const TokenArray& tokens, TokenIndex open, TokenIndex close) {
  for (TokenIndex i = open + 1; i < close; i = is_open_kind(tokens[i].kind) ? tokens.partner(i) + 1 : i + 1) {
    if (tokens[i].kind == TokenKind::FatArrow) return true;
  }
  return false;
}

// Whether the member at `first`, in the list that ends at `end`, begins
// (after attributes and visibility) with what only a module's item begins
// with (`struct`, `mod`, `use`...) while the list's header is `trait NAME`
// or `impl NAME`: that may have been `mod NAME` in the valid file, whose
// name is no definition, so the container is left out whole.
static bool may_be_module_item(const TokenArray& tokens, TokenIndex first, TokenIndex end) {
  const TokenIndex open = tokens.partner(end);
  if (open < 2 || tokens[open - 1].kind != TokenKind::Ident ||
      (tokens[open - 2].kind != TokenKind::KwTrait && tokens[open - 2].kind != TokenKind::KwImpl)) {
    return false;
  }
  TokenIndex i = first;
  while (i < end) {
    const TokenKind k = tokens[i].kind;
    if (k == TokenKind::DocOuter) {
      ++i;
    } else if (k == TokenKind::Pound && i + 1 < end && tokens[i + 1].kind == TokenKind::LBracket) {
      i = tokens.partner(i + 1) + 1;
    } else if (k == TokenKind::KwPub) {
      ++i;
      if (i < end && tokens[i].kind == TokenKind::LParen) i = tokens.partner(i) + 1;
    } else {
      break;
    }
  }
  if (i >= end) return false;
  switch (tokens[i].kind) {
    case TokenKind::KwStruct:
    case TokenKind::KwEnum:
    case TokenKind::KwMod:
    case TokenKind::KwUse:
    case TokenKind::KwTrait:
    case TokenKind::KwImpl:
    case TokenKind::KwStatic:
    case TokenKind::KwExtern:
    case TokenKind::KwMacro:
      return true;
    default:
      return false;
  }
}

// Whether the list whose group opens at `open` is a foreign block's
// (`extern "C" { ... }`), where a function with a body is not walked.
static bool is_foreign_block(const TokenArray& tokens, TokenIndex open) {
  if (open == 0) return false;
  TokenIndex i = open - 1;
  if (tokens[i].kind == TokenKind::Str && i > 0) --i;
  return tokens[i].kind == TokenKind::KwExtern;
}

// Puts back the closers a failed parse left marked as Eof (enter_group
// marks them while their group is entered): those of the groups around
// `cursor` that opened at or after `first`, within the list that ends at
// `end` (whose own closer stays marked).
static void restore_closers(std::string_view text, TokenArray& tokens, TokenIndex first, TokenIndex cursor,
                            TokenIndex end) {
  TokenIndex i = first;
  while (i < end && i < cursor) {
    if (!is_open_kind(tokens[i].kind)) {
      ++i;
      continue;
    }
    const TokenIndex close = tokens.partner(i);
    if (cursor <= close) {
      for (TokenIndex j = i + 1; j <= close; ++j) {
        if (tokens[j].kind != TokenKind::Eof) continue;
        const char c = text[tokens[j].start];
        tokens[j].kind = c == ')' ? TokenKind::RParen : c == ']' ? TokenKind::RBracket : TokenKind::RBrace;
      }
      return;
    }
    i = close + 1;
  }
}

// Whether the element before the one at `first`, which began at
// `previous` and ended with `;`, is a `use` declaration that the one at
// `first` cannot be the rest of: a `;` the edit put into a declaration
// leaves after it only what goes on a use tree (a name, `::`, braces, a
// comma, `*`, `as`), so after a whole declaration anything else begins an
// element of its own.
static bool after_whole_use(const TokenArray& tokens, TokenIndex previous, TokenIndex first) {
  const TokenIndex i = skip_visibility(tokens, skip_outer_attrs(tokens, previous, first), first);
  if (i >= first || tokens[i].kind != TokenKind::KwUse) return false;
  switch (tokens[first].kind) {
    case TokenKind::Ident:
    case TokenKind::ColonColon:
    case TokenKind::LBrace:
    case TokenKind::RBrace:
    case TokenKind::Comma:
    case TokenKind::Star:
    case TokenKind::KwAs:
    case TokenKind::KwSelfValue:
    case TokenKind::KwSelfType:
    case TokenKind::KwSuper:
    case TokenKind::KwCrate:
    case TokenKind::Underscore:
      return false;
    default:
      return !is_keyword(tokens[first].kind);
  }
}

template <typename ParseOne>
void Parser::recover_list(List& out, ListKind kind, ParseOne&& parse_one) {
  const TokenIndex end = limit_;
  const bool statements = kind == ListKind::Statements;
  // The element parsed last: where it began, and the list and the spans
  // left out before it.
  TokenIndex last_first = kNoToken;
  List before_last;
  size_t damaged_before_last = 0;
  bool any_before = false;
  bool absorb = false;
  // A function whose header failed, with its body still to parse.
  TokenIndex header_body = kNoToken;
  TokenIndex header_name = kNoToken;
  TokenIndex header_at = kNoToken;
  TokenIndex header_from = kNoToken;
  bool header_impl = false;
  // The body is a statement's block, not a function's.
  bool header_block = false;
  std::string header_message;
  // An item whose attributes failed, with the rest of it still to parse.
  TokenIndex attrs_end = kNoToken;
  // Leaves out the span from `span_first` on, for the element that failed
  // at `first`, to where the list resumes.
  const auto leave_out = [&](TokenIndex first, TokenIndex span_first, TokenIndex at, std::string message) {
    const TokenIndex resume = resume_point(text_, tokens_, *lines_, first, end, kind, at);
    damaged_->push_back(DamagedSpan{span_first, resume - 1, at, std::move(message)});
    pos_ = resume;
    absorb = resume < end && tok_[resume - 1].kind == TokenKind::RBracket;
    last_first = kNoToken;
  };
  for (;;) {
    if (statements) {
      while (eat(TokenKind::Semi)) {
      }
    }
    if (at_end()) break;
    const TokenIndex first = pos_;
    char* const mark = arena_.mark();
    const List saved = out;
    const size_t damaged_before = damaged_->size();
    // Leaves out the whole element whose header failed, when what follows
    // the header fails too: nothing of it is kept.
    const auto leave_out_whole = [&] {
      arena_.rewind(mark);
      out = saved;
      if (out.tail) out.tail->next = nullptr;
      damaged_->resize(damaged_before);
      restore_closers(text_, tokens_, first, pos_, end);
      limit_ = end;
      leave_out(first, first, header_at, std::move(header_message));
    };
    try {
      parse_one();
      if (absorb) {
        // The element after a span that ends in a `]` may have begun inside
        // it, with attributes the edit spoilt: it is left out too, so that
        // the lines it spans are those it had.
        arena_.rewind(mark);
        out = saved;
        if (out.tail) out.tail->next = nullptr;
        damaged_->resize(damaged_before);
        damaged_->back().last = pos_ - 1;
        absorb = false;
        continue;
      }
      last_first = first;
      before_last = saved;
      damaged_before_last = damaged_before;
    } catch (ParseError& e) {
      clear_unwound_frames(static_cast<const char*>(__builtin_frame_address(0)));
      if (e.message == "nesting too deep") rethrow_error();
      // A block whose first statement fails as a field would may be no
      // block at all but the braces of a struct literal whose path the edit
      // took away (`Self { a: 1 }`): unless it is a function's body, the
      // error is left to the list around it.
      if (statements && !any_before && looks_like_field(tokens_, first, end) &&
          !is_fn_body(tokens_, tokens_.partner(end)))
        rethrow_error();
      // Likewise the first arm of a match may be a block's first statement,
      // a call's first argument a function's first parameter, a struct's
      // first field an enum's first variant, an impl's first member an
      // enum's first variant, a module's first item a struct's first
      // field: when the first element fails, the list may be of another
      // kind in the valid file. (Members and items take the same forms in
      // every container, so for them only a field or variant in their place
      // tells; a struct's or enum's body may have been any container's.)
      if (kind != ListKind::Items && inside_plain_call(tokens_, tokens_.partner(end))) rethrow_error();
      if (kind == ListKind::Members && may_be_module_item(tokens_, first, end)) rethrow_error();
      // Members or items in a group holding a `=>` of its own were a match's
      // arms in the valid file (`match` made `trait`).
      if ((kind == ListKind::Members || kind == ListKind::ModuleItems) &&
          has_top_level_arrow(tokens_, tokens_.partner(end), end)) {
        rethrow_error();
      }
      if (!any_before && ((kind == ListKind::Arms && !has_top_level_arrow(tokens_, tokens_.partner(end), end)) ||
                          kind == ListKind::Fields ||
                          (kind == ListKind::Elements && looks_like_field(tokens_, first, end)) ||
                          ((kind == ListKind::Members || kind == ListKind::ModuleItems) &&
                           looks_like_field_or_variant(tokens_, first, end)))) {
        rethrow_error();
      }
      arena_.rewind(mark);
      out = saved;
      // What inner lists left out lies inside this element, left out whole.
      damaged_->resize(damaged_before);
      TokenIndex span_first = first;
      // An element that begins on the line the one before it ends on, or
      // with a token no element begins with after one that ended with `;`,
      // may be the rest of that one, cut short by the edit (a `;`
      // inserted): both are left out.
      if (last_first != kNoToken && last_first + 1 < first &&
          (lines_->line_of(tok_[first].start) == lines_->line_of(tokens_.end_of(first - 1)) ||
           (tok_[first - 1].kind == TokenKind::Semi && !after_whole_use(tokens_, last_first, first) &&
            !(statements || kind == ListKind::Elements || kind == ListKind::Fields
                  ? can_begin_statement(text_, tokens_, first, end, false, true)
              : kind == ListKind::Arms ? can_begin_arm(tokens_, first)
                                       : can_begin_item(text_, tokens_, first, end))))) {
        span_first = last_first;
        out = before_last;
        damaged_->resize(damaged_before_last);
      }
      if (out.tail) out.tail->next = nullptr;
      restore_closers(text_, tokens_, first, pos_, end);
      limit_ = end;
      // A function whose header the edit damaged keeps its body: only the
      // header's lines are left out, and in a list of items its name.
      // In a foreign block only damaged attributes are: a function there
      // with a body is not walked.
      if (span_first == first &&
          (kind == ListKind::Items || kind == ListKind::ModuleItems || kind == ListKind::Members)) {
        attrs_end = damaged_attributes_end(tokens_, first, end, e.at);
        if (attrs_end == kNoToken &&
            !(kind == ListKind::Members && is_foreign_block(tokens_, tokens_.partner(end)))) {
          header_body = damaged_fn_header_body(text_, tokens_, *lines_, first, end, e.at, &header_name, &header_from,
                                               kind != ListKind::Members, true);
          header_impl = false;
        }
        if (attrs_end == kNoToken && header_body == kNoToken && kind != ListKind::Members) {
          header_body = damaged_impl_header_body(text_, tokens_, *lines_, first, end, e.at, &header_from);
          header_impl = true;
        }
      } else if (span_first == first && statements) {
        // In a block: a statement whose attributes are damaged (after `#`:
        // a bracket group alone begins an array), a function whose
        // parameters show it is one, or the block of an `if`, `while` or
        // `for` whose head is damaged.
        if (tok_[first].kind == TokenKind::Pound) attrs_end = damaged_attributes_end(tokens_, first, end, e.at);
        if (attrs_end == kNoToken) {
          header_body =
              damaged_fn_header_body(text_, tokens_, *lines_, first, end, e.at, &header_name, &header_from, true, false);
        }
        header_impl = false;
        header_block = false;
        if (header_body != kNoToken && !params_show_fn(tokens_, header_name, end)) header_body = kNoToken;
        if (attrs_end == kNoToken && header_body == kNoToken) {
          header_body = damaged_block_head_body(text_, tokens_, *lines_, first, end, e.at, &header_from);
          header_block = true;
        }
      }
      if (header_body != kNoToken || attrs_end != kNoToken) {
        header_at = e.at;
        header_message = std::move(e.message);
      } else {
        leave_out(first, span_first, e.at, std::move(e.message));
      }
    }
    if (attrs_end != kNoToken) {
      // The attributes are left out, and the item after them kept.
      const TokenIndex rest = attrs_end;
      attrs_end = kNoToken;
      pos_ = rest;
      damaged_->push_back(DamagedSpan{first, rest - 1, header_at, header_message});
      try {
        if (statements) {
          bool needs_semi = false;
          List stmt = parse_stmt(&needs_semi);
          if (!at_end() && needs_semi) fail_expected("`;`");
          // An item of the statement keeps the lines it had, attributes
          // and all, for the excluded ranges to test.
          for (Node* n = stmt.head; n != nullptr; n = n->next) {
            if ((n->kind == NodeKind::Item || n->kind == NodeKind::UseItem) && n->first == rest) n->first = first;
          }
          out.append(stmt);
        } else {
          out.append(kind == ListKind::Members ? parse_member(member_ctx_) : parse_item(first, List{}));
        }
        last_first = first;
        before_last = saved;
        damaged_before_last = damaged_before;
      } catch (ParseError& e) {
        clear_unwound_frames(static_cast<const char*>(__builtin_frame_address(0)));
        if (e.message == "nesting too deep") rethrow_error();
        leave_out_whole();
      }
    }
    if (header_body != kNoToken) {
      const TokenIndex body = header_body;
      header_body = kNoToken;
      damaged_->push_back(DamagedSpan{header_from, body - 1, header_at, header_message});
      try {
        // Attributes before the span are the valid file's.
        pos_ = first;
        List parts;
        if (header_from != first) parts = parse_outer_attrs();
        pos_ = body;
        if (header_impl) {
          GroupScope scope = enter_group(TokenKind::LBrace);
          parts.append(parse_inner_attrs());
          parts.append(parse_members(MemberContext::Impl));
          leave_group(scope);
        } else {
          List stmts = parse_block_expr_body(!header_block, &parts);
          parts.append(stmts);
          if (header_block && eat(TokenKind::KwElse)) {
            if (at(TokenKind::KwIf)) {
              parts.append(parse_expr());
            } else {
              List none;
              parts.append(parse_block_expr_body(false, &none));
            }
            if (!at_end() && !at(TokenKind::Semi) && !can_begin_statement(text_, tokens_, pos_, end, false)) {
              fail_expected("a statement");
            }
          }
        }
        Node* n = node(header_block                 ? NodeKind::Group
                       : kind == ListKind::Members ? NodeKind::Member
                                                   : NodeKind::Item,
                       first, pos_ - 1);
        if (kind != ListKind::Members && !header_impl && !header_block) n->name = header_name;
        header_block = false;
        n->child = parts.head;
        out.add(n);
        last_first = first;
        before_last = saved;
        damaged_before_last = damaged_before;
      } catch (ParseError& e) {
        clear_unwound_frames(static_cast<const char*>(__builtin_frame_address(0)));
        if (e.message == "nesting too deep") rethrow_error();
        // The body fails as a whole too: the element is left out.
        leave_out_whole();
      }
    }
    any_before = true;
  }
}

void Parser::recover_items(List& out, bool nested) {
  recover_list(out, nested ? ListKind::ModuleItems : ListKind::Items, [&] {
    const TokenIndex first = pos_;
    List attrs = parse_outer_attrs();
    out.append(parse_item(first, attrs));
  });
}

List Parser::recover_members(MemberContext ctx) {
  List out;
  // The context of the innermost list of members, for the member after
  // damaged attributes; put back however the list ends.
  struct Restore {
    MemberContext& slot;
    MemberContext saved;
    ~Restore() { slot = saved; }
  } restore{member_ctx_, member_ctx_};
  member_ctx_ = ctx;
  recover_list(out, ListKind::Members, [&] { out.append(parse_member(ctx)); });
  return out;
}

void Parser::recover_arms(List& out) {
  recover_list(out, ListKind::Arms, [&] {
    out.append(parse_outer_attrs());
    out.append(parse_pat_multi());
    if (eat(TokenKind::KwIf)) out.append(parse_expr());
    expect(TokenKind::FatArrow);
    bool block_like = false;
    out.append(parse_expr_early(parse_outer_attrs(), &block_like));
    if (block_like) {
      eat(TokenKind::Comma);
    } else if (!at_end()) {
      expect(TokenKind::Comma);
    }
  });
}

void Parser::recover_elements(List& out) {
  recover_list(out, ListKind::Elements, [&] {
    out.append(parse_expr());
    if (!at_end()) expect(TokenKind::Comma);
  });
}

List Parser::recover_comma_group(TokenKind open, List (*element)(void* state), void* state) {
  List out;
  GroupScope scope = enter_group(open);
  recover_list(out, ListKind::Fields, [&] {
    out.append(element(state));
    if (!at_end()) expect(TokenKind::Comma);
  });
  leave_group(scope);
  return out;
}

// A struct literal's path is a type's, or else a macro's whose `!` the edit
// took away, whose body is never walked: its fields are recovered one by
// one only where the path's last name is `Self` or begins with a capital
// letter, as types' names do and macros' names do not.
bool Parser::struct_literal_recovers() const {
  if (pos_ == 0) return false;
  const TokenIndex last = pos_ - 1;
  if (tok_[last].kind == TokenKind::KwSelfType) return true;
  if (tok_[last].kind != TokenKind::Ident || (tok_[last].flags & kRaw)) return false;
  const char c = text_[tok_[last].start];
  return c >= 'A' && c <= 'Z';
}

List Parser::recover_struct_literal_body() {
  auto element = [&] {
    List field;
    // The base comes last.
    if (parse_struct_literal_field(field) && !at_end()) fail_expected("`}`");
    return field;
  };
  return recover_comma_group(TokenKind::LBrace, element);
}

// A parameter left out leaves the rest as they were: the function's header
// has its name and the parameters' parentheses, whatever the edit did
// inside one of them, and the first is never recovered alone (the list is
// then left to the header's recovery).
List Parser::recover_fn_params() {
  bool first_param = true;
  bool variadic = false;
  auto element = [&] {
    if (variadic) fail_at(pos_, "`...` must be the last parameter");
    const bool first = first_param;
    first_param = false;
    List param;
    parse_fn_param(param, first, variadic);
    return param;
  };
  return recover_comma_group(TokenKind::LParen, element);
}

List Parser::recover_block_statements() {
  List out;
  recover_list(out, ListKind::Statements, [&] {
    bool needs_semi = false;
    out.append(parse_stmt(&needs_semi));
    if (!at_end() && needs_semi) fail_expected("`;`");
  });
  return out;
}

namespace {

struct TolerantJob {
  std::string_view text;
  TokenArray& tokens;
  Arena& arena;
  const LineTable& lines;
  std::vector<DamagedSpan>& damaged;
  std::string& error;
  Node* root = nullptr;
};

const char* run_tolerant(void* arg, StackRoom room) {
  TolerantJob& job = *static_cast<TolerantJob*>(arg);
  Parser parser(job.text, job.tokens, job.arena, room);
  parser.recovering_ = true;
  parser.damaged_ = &job.damaged;
  parser.lines_ = &job.lines;
  const TokenIndex end = parser.limit_;
  try {
    Node* file = parser.node(NodeKind::File, 0);
    List parts;
    // The file's inner attributes are a list of their own: if they fail,
    // they are left out up to the first item.
    char* const mark = job.arena.mark();
    try {
      parts = parser.parse_inner_attrs();
    } catch (ParseError& e) {
      clear_unwound_frames(static_cast<const char*>(__builtin_frame_address(0)));
      if (e.message == "nesting too deep") rethrow_error();
      job.arena.rewind(mark);
      parts = List{};
      restore_closers(job.text, job.tokens, 0, parser.pos_, end);
      parser.limit_ = end;
      const TokenIndex resume = resume_point(job.text, job.tokens, job.lines, 0, end, ListKind::Items, e.at);
      job.damaged.push_back(DamagedSpan{0, resume - 1, e.at, std::move(e.message)});
      parser.pos_ = resume;
    }
    parser.recover_items(parts, false);
    file->child = parts.head;
    job.root = file;
  } catch (ParseError& e) {
    const TokenIndex at = std::min<TokenIndex>(e.at, end);
    const uint32_t offset = job.tokens[at].start;
    job.error = "line " + std::to_string(job.lines.line_of(offset)) + ", column " +
                std::to_string(job.lines.column_of(job.text, offset)) + ": " + e.message;
    job.root = nullptr;
  }
  return parser.lowest_frame_;
}

}  // namespace

Node* parse_file_tolerant(std::string_view text, TokenArray& tokens, Arena& arena, const LineTable& lines,
                          std::vector<DamagedSpan>& damaged, std::string& error) {
  TolerantJob job{text, tokens, arena, lines, damaged, error};
  run_with_stack_room(tokens.size(), run_tolerant, &job);
  // Spans are recorded as their lists finish; put them in file order. A
  // span that begins where the one before it ends is one damage: an element
  // is left out whole only when one region holds all its lines.
  std::sort(damaged.begin(), damaged.end(),
            [](const DamagedSpan& a, const DamagedSpan& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < damaged.size(); ++i) {
    if (kept > 0 && damaged[kept - 1].last + 1 == damaged[i].first) {
      damaged[kept - 1].last = damaged[i].last;
    } else {
      if (kept != i) damaged[kept] = std::move(damaged[i]);
      ++kept;
    }
  }
  damaged.resize(kept);
  return job.root;
}

}  // namespace rscan::syntax
