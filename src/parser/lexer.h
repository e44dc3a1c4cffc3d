// The OVRA lexer.
//
// The lexer is a pull-based token source: the parser's look-ahead buffer
// asks for one token at a time and the lexer scans just far enough to make
// it, on the caller's thread. A parse that stops early simply drops the
// lexer, so nothing can be left blocked, and a parse costs no thread.
//
// A lexical problem never fails the call: it becomes a `TokenError` token
// whose value is the message, after which the stream ends (with an end token
// only when nothing but white space follows the error).
#ifndef OVRA_PARSER_LEXER_H_
#define OVRA_PARSER_LEXER_H_

#include <string>
#include <string_view>
#include <vector>

#include "parser/lex_token.h"

namespace ovra::parser {

// The lexer's four error texts.
inline constexpr std::string_view kErrIdentifier =
    "Cannot parse identifier '%v'. Identifies may only contain [a-zA-Z] and [a-zA-Z0-9] from "
    "the second character";
inline constexpr std::string_view kErrUnclosedString =
    "Unexpected end while reading string value (unclosed quotes)";
inline constexpr std::string_view kErrStringSyntax = "invalid syntax";
inline constexpr std::string_view kErrUnclosedComment = "Unexpected end while reading comment";
// A text longer than kMaxInputBytes is refused with this message.
inline constexpr std::string_view kErrInputTooLarge = "Input is too large (more than 2 GB)";
inline constexpr int kMaxInputBytes = 0x7FFFFFF0;

// The token stream of one source text. Not thread-safe; one reader.
class Lexer {
 public:
  // REQUIRES: `input` outlives the lexer. `name` is the source name (kept
  // for the caller, not used in tokens).
  Lexer(std::string_view name, std::string_view input);

  // Stores the next token in `*out` and returns true, or returns false once
  // the stream has ended (after its last token).
  bool Next(LexToken* out);

  const std::string& name() const { return name_; }

 private:
  enum class State { kToken, kValue, kComment, kNone };

  // One character: the code point (or -1 at the end) and its byte width.
  // Plain ASCII is handled inline; everything else decodes out of line.
  int32_t next(int peek) {
    size_t at = static_cast<size_t>(pos_) + (peek > 0 ? static_cast<size_t>(peek) - 1 : 0);
    if (at < input_.size()) {
      unsigned char c = static_cast<unsigned char>(input_[at]);
      if (c < 0x80) {
        if (peek == 0) {
          width_ = 1;
          pos_++;
        }
        return c;
      }
    }
    return nextSlow(peek);
  }
  int32_t nextSlow(int peek);
  void backup(int count);
  bool skipWhiteSpace();
  State lexToken();
  // Reads the token at `pos_` when it is a plain ASCII name, keyword, number
  // or symbol; false (nothing read) for anything else.
  bool lexCommonToken();
  State lexValue();
  State lexComment();
  void emit(LexTokenID id, std::string_view val, bool identifier = false,
            bool allow_escapes = false);
  void emitError(std::string message);
  // Runs the main loop until at least one token is pending or the stream
  // ends.
  void step();

  std::string name_;
  std::string_view input_;
  int pos_ = 0;
  int line_ = 0;
  int lastnl_ = 0;
  int width_ = 0;
  int start_ = 0;

  // Where the next token goes: the caller's token during a Next call until
  // the first token is made, null otherwise.
  LexToken* out_ = nullptr;
  // Tokens made by the last step beyond the one handed out directly and not
  // yet handed out (at most two: a token and the end token that follows it).
  LexToken pending_[2];
  int pending_count_ = 0;
  int pending_next_ = 0;

  bool started_ = false;  // the first white-space skip has run
  bool done_ = false;     // the stream is closed once pending tokens are out
  State state_ = State::kToken;
};

// Lexes the whole of `input`; mainly for tests and tools.
std::vector<LexToken> LexAll(std::string_view name, std::string_view input);

// The escape decoder for double-quoted literals: `quoted` includes the
// surrounding double quotes. Returns false ("invalid syntax") for an unknown
// escape, an unescaped double quote, a raw line end or missing quotes.
bool UnquoteDoubleQuoted(std::string_view quoted, std::string* out);

}  // namespace ovra::parser

#endif  // OVRA_PARSER_LEXER_H_
