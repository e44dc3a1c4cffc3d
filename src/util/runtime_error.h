// Runtime errors of the interpreter.
//
// Every failure a runtime component reports is a `RuntimeError`: the name of
// the interpreter instance (source), an error kind, a free detail text and the
// syntax node with its line and column. The kinds are process-wide constants
// compared by address, so callers test `IsKind(rt->Type(), ErrReturn)`
// without looking at texts. The text is built only when somebody asks for it:
// loop signals and return carriers are made on every pass and almost never
// printed.
#ifndef OVRA_UTIL_RUNTIME_ERROR_H_
#define OVRA_UTIL_RUNTIME_ERROR_H_

#include <memory>
#include <string>

#include "value/error.h"
#include "value/value.h"

namespace ovra::parser {
class ASTNode;
class Scope;
}  // namespace ovra::parser

namespace ovra::util {

// The error kinds of the interpreter, each with its fixed text.
inline const ErrorKind ErrRuntimeError{"Runtime error"};
inline const ErrorKind ErrUnknownConstruct{"Unknown construct"};
inline const ErrorKind ErrInvalidConstruct{"Invalid construct"};
inline const ErrorKind ErrInvalidState{"Invalid state"};
inline const ErrorKind ErrVarAccess{"Cannot access variable"};
inline const ErrorKind ErrNotANumber{"Operand is not a number"};
inline const ErrorKind ErrNotABoolean{"Operand is not a boolean"};
inline const ErrorKind ErrNotAList{"Operand is not a list"};
inline const ErrorKind ErrNotAMap{"Operand is not a map"};
inline const ErrorKind ErrNotAListOrMap{"Operand is not a list nor a map"};
inline const ErrorKind ErrSink{"Error in sink"};
inline const ErrorKind ErrReturn{"*** return ***"};
// Signals rather than failures: an iterator step, an exhausted iterator (also
// `break`), and `continue`.
inline const ErrorKind ErrIsIterator{"Function is an iterator"};
inline const ErrorKind ErrEndOfIteration{"End of iteration was reached"};
inline const ErrorKind ErrContinueIteration{"End of iteration step - Continue iteration"};

// The error record of the interpreter. Immutable once made; safe to share
// between threads. The node is kept alive by the error, so an error may
// outlive the tree it was raised in (interpolated code, imported modules).
class RuntimeError : public ErrorBase {
 public:
  // `type` is a kind constant (wrapped with AsError) or, for raised errors, an
  // error made from the user's value. `line`/`pos` are 0 when unknown.
  RuntimeError(std::string source, Error type, std::string detail,
               std::shared_ptr<const parser::ASTNode> node, int line, int pos);

  // "OVRA error in <source>: <kind text> (<detail>)", followed by
  // " (Line:<line> Pos:<pos>)" when the line is known.
  std::string Text() const override;

  const std::string& Source() const { return source_; }
  const Error& Type() const { return type_; }
  const std::string& Detail() const { return detail_; }
  const std::shared_ptr<const parser::ASTNode>& Node() const { return node_; }
  int Line() const { return line_; }
  int Pos() const { return pos_; }

 private:
  std::string source_;
  Error type_;
  std::string detail_;
  std::shared_ptr<const parser::ASTNode> node_;
  int line_;
  int pos_;
};

// A runtime error that also carries the variables at the point where it was
// raised and a value of the user's. Raised errors take this form, and the
// call mechanism passes it through unchanged instead of wrapping it. Its text
// is that of the runtime error it extends.
class RuntimeErrorWithDetail : public RuntimeError {
 public:
  RuntimeErrorWithDetail(RuntimeError base, std::shared_ptr<parser::Scope> environment, Value data)
      : RuntimeError(std::move(base)),
        environment_(std::move(environment)),
        data_(std::move(data)) {}

  const std::shared_ptr<parser::Scope>& Environment() const { return environment_; }
  const Value& Data() const { return data_; }

 private:
  std::shared_ptr<parser::Scope> environment_;
  Value data_;
};

// Makes a runtime error; line and column come from the node's token (0 and 0
// when the node or its token is absent).
Error NewRuntimeError(std::string source, const ErrorKind& kind, std::string detail,
                      const parser::ASTNode* node);
Error NewRuntimeError(std::string source, Error kind, std::string detail,
                      const parser::ASTNode* node);

// The record behind `err` when it is a runtime error (with or without detail),
// else null.
inline const RuntimeError* AsRuntimeError(const Error& err) {
  return dynamic_cast<const RuntimeError*>(err.get());
}

// True when `err` is a runtime error whose kind is `kind`.
inline bool IsRuntimeErrorOfKind(const Error& err, const ErrorKind& kind) {
  const RuntimeError* rt = AsRuntimeError(err);
  return rt != nullptr && IsKind(rt->Type(), kind);
}

}  // namespace ovra::util

#endif  // OVRA_UTIL_RUNTIME_ERROR_H_
