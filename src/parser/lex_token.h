// Tokens of the OVRA lexer.
//
// A `LexToken` is a plain value record that is copied freely: the lexer hands
// tokens to the parser by value, every syntax node keeps its own copy, and
// comment tokens double as the comment metadata of nodes (they implement
// `MetaData`). The numeric token kinds are fixed: they appear in error texts
// and in tree dumps, so nobody may renumber them.
#ifndef OVRA_PARSER_LEX_TOKEN_H_
#define OVRA_PARSER_LEX_TOKEN_H_

#include <string>
#include <utility>

#include "parser/source_text.h"

namespace ovra::parser {

// Comment metadata attached to a syntax node. Comment tokens are the only
// metadata the parser attaches; their types are "MetaDataPreComment" (block
// comment) and "MetaDataPostComment" (line comment).
class MetaData {
 public:
  virtual ~MetaData() = default;
  virtual std::string Type() const = 0;
  virtual std::string Value() const = 0;
};

// Token kinds. The values are part of the language's observable texts.
// Kinds 8 to 14 are never produced by the lexer; they name the structural
// nodes the parser makes. 2, 15 and 40 are reserved (40 separates the symbols
// below it from the keywords above it).
enum LexTokenID : int {
  TokenError = 0,
  TokenEOF = 1,
  TokenPreComment = 3,
  TokenPostComment = 4,
  TokenString = 5,
  TokenNumber = 6,
  TokenIdentifier = 7,
  TokenStatements = 8,
  TokenFuncCall = 9,
  TokenCompAccess = 10,
  TokenList = 11,
  TokenMap = 12,
  TokenParams = 13,
  TokenGuard = 14,
  TokenGEQ = 16,
  TokenLEQ = 17,
  TokenNEQ = 18,
  TokenEQ = 19,
  TokenGT = 20,
  TokenLT = 21,
  TokenLParen = 22,
  TokenRParen = 23,
  TokenLBrack = 24,
  TokenRBrack = 25,
  TokenLBrace = 26,
  TokenRBrace = 27,
  TokenDot = 28,
  TokenComma = 29,
  TokenSemicolon = 30,
  TokenColon = 31,
  TokenEqual = 32,
  TokenPlus = 33,
  TokenMinus = 34,
  TokenTimes = 35,
  TokenDiv = 36,
  TokenDivInt = 37,
  TokenModInt = 38,
  TokenAssign = 39,
  TokenImport = 41,
  TokenAs = 42,
  TokenSink = 43,
  TokenKindMatch = 44,
  TokenScopeMatch = 45,
  TokenStateMatch = 46,
  TokenPriority = 47,
  TokenSuppresses = 48,
  TokenFunc = 49,
  TokenReturn = 50,
  TokenAnd = 51,
  TokenOr = 52,
  TokenNot = 53,
  TokenLike = 54,
  TokenIn = 55,
  TokenHasPrefix = 56,
  TokenHasSuffix = 57,
  TokenNotIn = 58,
  TokenFalse = 59,
  TokenTrue = 60,
  TokenNull = 61,
  TokenIf = 62,
  TokenElif = 63,
  TokenElse = 64,
  TokenFor = 65,
  TokenBreak = 66,
  TokenContinue = 67,
  TokenTry = 68,
  TokenExcept = 69,
  TokenFinally = 70,
};

// Tables indexed by token kind have this many slots (kinds 0 to 70).
inline constexpr int kTokenIDCount = TokenFinally + 1;

// One token. `Pos` is the byte offset where the token starts, `Lline` and
// `Lpos` the 1-based line and byte column of that start (the end token may
// carry a column of 0 or below, see the lexer). `Identifier` is true for
// identifier tokens only; `AllowEscapes` is true for strings written without
// the raw prefix (the interpreter interpolates only those). `Source` is the
// file the token was read from, when the parse was given one; it is not part
// of a token's identity (Equals and the JSON form leave it out).
class LexToken final : public MetaData {
 public:
  LexToken() = default;
  LexToken(LexTokenID id, int pos, std::string val, bool identifier, bool allow_escapes, int lline,
           int lpos)
      : ID(id),
        Pos(pos),
        Val(std::move(val)),
        Identifier(identifier),
        AllowEscapes(allow_escapes),
        Lline(lline),
        Lpos(lpos) {}

  // "Line <Lline>, Pos <Lpos>".
  std::string PosString() const;

  // Display form by kind: "Error: <Val> (<PosString>)", "EOF", "/* <Val> */",
  // "# <Val>", symbols as `Val` in upper case, keywords as "<VAL>", and every
  // other kind "v:" (left out for identifiers) plus `Val` quoted (long values
  // shortened to their first 10 characters followed by "...").
  std::string String() const;

  // MetaData: "MetaDataPreComment", "MetaDataPostComment" or
  // "MetaDataGeneral"; the value is `Val`.
  std::string Type() const override;
  std::string Value() const override { return Val; }

  // Compares ID, Pos (unless ignore_position), Val, Identifier, Lline and
  // Lpos (unless ignore_position); AllowEscapes is not compared. Returns
  // whether they are equal and, if not, a message listing each difference
  // followed by both tokens in indented JSON.
  std::pair<bool, std::string> Equals(const LexToken& other, bool ignore_position) const;

  // The token as an indented JSON object (keys ID, Pos, Val, Identifier,
  // AllowEscapes, Lline, Lpos), as used in the `Equals` message.
  std::string JSONString() const;

  LexTokenID ID = TokenError;
  int Pos = 0;
  std::string Val;
  bool Identifier = false;
  bool AllowEscapes = false;
  int Lline = 0;
  int Lpos = 0;
  SourceTextPtr Source;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_LEX_TOKEN_H_
