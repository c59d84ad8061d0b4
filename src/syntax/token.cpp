#include "syntax/token.h"

namespace rscan::syntax {

std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
#define RSCAN_TOKEN(name, spelling) \
  case TokenKind::name:             \
    return spelling;
#define RSCAN_KEYWORD(name, spelling) \
  case TokenKind::name:               \
    return "`" spelling "`";
#define RSCAN_PUNCT(name, spelling) \
  case TokenKind::name:             \
    return "`" spelling "`";
#include "syntax/token_kinds.def"
  }
  return "token";
}


bool is_keyword(TokenKind kind) { return kind >= TokenKind::KwAs && kind <= TokenKind::KwYield; }

}  // namespace rscan::syntax
