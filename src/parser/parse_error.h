// Parse errors.
//
// The first error ends a parse; there is no recovery. Each error carries the
// parser's source name, one of six fixed kinds (compared by address), a
// detail text and the line and column of the token it arose at (0 and 0 when
// there is no token, for example when the input ran out), and the file that
// was parsed when the parse was given one.
#ifndef OVRA_PARSER_PARSE_ERROR_H_
#define OVRA_PARSER_PARSE_ERROR_H_

#include <string>

#include "parser/source_text.h"
#include "value/error.h"

namespace ovra::parser {

inline const ErrorKind ErrUnexpectedEnd{"Unexpected end"};
inline const ErrorKind ErrLexicalError{"Lexical error"};
inline const ErrorKind ErrUnknownToken{"Unknown term"};
inline const ErrorKind ErrImpossibleNullDenotation{"Term cannot start an expression"};
inline const ErrorKind ErrImpossibleLeftDenotation{"Term can only start an expression"};
inline const ErrorKind ErrUnexpectedToken{"Unexpected term"};

// A parse error record. Immutable; safe to share between threads.
class ParseError final : public ErrorBase {
 public:
  // REQUIRES: `type` is one of the six kinds above.
  ParseError(std::string source, const ErrorKind& type, std::string detail, int line, int pos,
             SourceTextPtr origin = nullptr)
      : source_(std::move(source)),
        type_(&type),
        detail_(std::move(detail)),
        line_(line),
        pos_(pos),
        origin_(std::move(origin)) {}

  // "Parse error in <source>: <kind text> (<detail>)", without the bracketed
  // detail when it is empty, followed by " (Line:<line> Pos:<pos>)" when the
  // line is not 0.
  std::string Text() const override;

  const std::string& Source() const { return source_; }
  const ErrorKind& Type() const { return *type_; }
  const std::string& Detail() const { return detail_; }
  int Line() const { return line_; }
  int Pos() const { return pos_; }
  // The file that was parsed, or null (see source_text.h).
  const SourceTextPtr& Origin() const { return origin_; }

 private:
  std::string source_;
  const ErrorKind* type_;
  std::string detail_;
  int line_;
  int pos_;
  SourceTextPtr origin_;
};

// The parse error record behind `err`, or null when it is something else.
inline const ParseError* AsParseError(const Error& err) {
  return dynamic_cast<const ParseError*>(err.get());
}

}  // namespace ovra::parser

#endif  // OVRA_PARSER_PARSE_ERROR_H_
