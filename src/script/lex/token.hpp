// Tokens of the script language and the lexer that makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/diag/diag.hpp"

namespace qx::script {

enum class TokenKind : uint8_t {
  EndOfLine = 0,
  Indent = 1,
  Dedent = 2,
  EndOfScript = 3,
  Name = 4,
  Number = 5,
  Duration = 6,  // value in milliseconds
  Colour = 7,
  OpenQuote = 8,
  TextPiece = 9,  // payload: index into TokenList::pieces
  InterpStart = 10,
  InterpEnd = 11,  // aux: number of decimals, or kNoDecimals
  CloseQuote = 12,
  Keyword = 13,  // aux: Kw
  Sign = 14,     // aux: Sg
};

// The 32 keywords, numbered as the language fixes them.
enum class Kw : uint8_t {
  Indicator,
  Strategy,
  With,
  Input,
  Keep,
  If,
  Elif,
  Else,
  For,
  In,
  Range,
  While,
  Def,
  Return,
  Break,
  Continue,
  Pass,
  On,
  Where,
  Every,
  And,
  Or,
  Not,
  True,
  False,
  Na,
  Tick,
  Ticks,
  Point,
  Points,
  Percent,
  Use,
};
inline constexpr int kKeywordCount = 32;
// The spelling of each keyword.
std::string_view keyword_text(Kw k);

// Punctuation and operators.
enum class Sg : uint8_t {
  LParen,
  RParen,
  LBracket,
  RBracket,
  Comma,
  Colon,
  Dot,
  Assign,
  AddAssign,
  SubAssign,
  MulAssign,
  DivAssign,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  StarStar,
  EqEq,
  NotEq,
  Lt,
  Le,
  Gt,
  Ge,
  Question,
  AndAnd,
  OrOr,
  Bang,
};
inline constexpr int kSignCount = 28;
std::string_view sign_text(Sg s);

inline constexpr uint8_t kNoDecimals = 0xFF;

// A small fixed-size record; names carry no text (read it from the span).
struct Token {
  TokenKind kind = TokenKind::EndOfScript;
  uint8_t aux = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  union {
    double number = 0;  // Number, Duration
    uint32_t colour;    // red in the lowest byte, alpha in the highest
    uint32_t piece;     // TextPiece: index into TokenList::pieces
  };

  bool is_kw(Kw k) const { return kind == TokenKind::Keyword && aux == static_cast<uint8_t>(k); }
  bool is_sign(Sg s) const { return kind == TokenKind::Sign && aux == static_cast<uint8_t>(s); }
};

struct CommentSpan {
  uint32_t start;
  uint32_t end;
};

struct TokenList {
  std::vector<Token> tokens;  // always ends with EndOfScript
  std::vector<CommentSpan> comments;
  std::vector<std::string> pieces;  // resolved text of TextPiece tokens
};

// Largest script text compiled, in bytes; longest line, in characters; deepest block nesting.
inline constexpr size_t kMaxScriptBytes = 65536;
inline constexpr uint32_t kMaxLineChars = 4096;
inline constexpr size_t kMaxBlocks = 32;

// Cuts a script into tokens, reporting lexical problems into the sink. Never fails.
TokenList tokenize(std::string_view text, DiagSink& sink);

}  // namespace qx::script
