// Runtime errors of the interpreter.
//
// Every failure a runtime component reports is a `RuntimeError`: the name of
// the interpreter instance (source), an error kind, a free detail text and the
// syntax node with its line and column. The kinds are process-wide constants
// compared by address, so callers test `IsKind(rt->Type(), ErrNotANumber)`
// without looking at texts. The text is built only when somebody asks for it.
// A runtime error of one of the three signal kinds names that signal
// (ErrorBase::signal), so that loops recognise it by one comparison; such
// records are made once per statement or call site, not per signal.
#ifndef OVRA_UTIL_RUNTIME_ERROR_H_
#define OVRA_UTIL_RUNTIME_ERROR_H_

#include <memory>
#include <string>

#include "parser/source_text.h"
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
// `break`), and `continue`. A runtime error of one of these kinds stands for
// the signal of the same name (see SignalOfKind).
inline const ErrorKind ErrIsIterator{"Function is an iterator"};
inline const ErrorKind ErrEndOfIteration{"End of iteration was reached"};
inline const ErrorKind ErrContinueIteration{"End of iteration step - Continue iteration"};

// The signal that a runtime error of kind `type` stands for: kNone for every
// kind but the three signal kinds.
Signal SignalOfKind(const Error& type);

// A call that an error left on its way out: the file and position of the
// calling name. The calls an error leaves one after another form a list
// from the outermost call (left last) inwards.
struct CallSite {
  parser::SourceTextPtr origin;  // null when the code was not read from a file
  int line = 0;
  int pos = 0;
  std::shared_ptr<const CallSite> inner;  // the call left before this one, or null
};

// The error record of the interpreter. Immutable once made; safe to share
// between threads. The node is kept alive by the error, so an error may
// outlive the tree it was raised in (interpolated code, imported modules).
//
// For reports that point at the code, an error also knows the file it was
// raised in (`Origin`), the error of the called function it stands for when
// the call mechanism wrapped one (`Cause`), and, for errors that the call
// mechanism passes through unchanged, the calls they left (`Callers`).
// None of these changes the error's text.
class RuntimeError : public ErrorBase {
 public:
  // `type` is a kind constant (wrapped with AsError) or, for raised errors, an
  // error made from the user's value. `line`/`pos` are 0 when unknown.
  RuntimeError(std::string source, Error type, std::string detail,
               std::shared_ptr<const parser::ASTNode> node, int line, int pos,
               parser::SourceTextPtr origin = nullptr, Error cause = nullptr);

  // "OVRA error in <source>: <kind text> (<detail>)", followed by
  // " (Line:<line> Pos:<pos>)" when the line is known.
  std::string Text() const override;

  const std::string& Source() const { return source_; }
  const Error& Type() const { return type_; }
  const std::string& Detail() const { return detail_; }
  const std::shared_ptr<const parser::ASTNode>& Node() const { return node_; }
  int Line() const { return line_; }
  int Pos() const { return pos_; }
  // The file of the node's token, or null.
  const parser::SourceTextPtr& Origin() const { return origin_; }
  // The callee's error that this error wraps at a call, or null.
  const Error& Cause() const { return cause_; }
  // The calls this error left unchanged, outermost first (follow `inner`),
  // or null.
  const std::shared_ptr<const CallSite>& Callers() const { return callers_; }

 private:
  friend Error WithCallSite(const Error& err, const parser::ASTNode& call);

  std::string source_;
  Error type_;
  std::string detail_;
  std::shared_ptr<const parser::ASTNode> node_;
  int line_;
  int pos_;
  parser::SourceTextPtr origin_;
  Error cause_;
  std::shared_ptr<const CallSite> callers_;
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

// Makes a runtime error; line, column and file come from the node's token
// (0, 0 and none when the node or its token is absent). `cause` is the
// callee's error when the new error wraps one at a call.
Error NewRuntimeError(std::string source, const ErrorKind& kind, std::string detail,
                      const parser::ASTNode* node, Error cause = nullptr);
Error NewRuntimeError(std::string source, Error kind, std::string detail,
                      const parser::ASTNode* node, Error cause = nullptr);

// As NewRuntimeError, but without holding the node: for the records that a
// component makes once and keeps (the node owns the component, so a record
// holding the node would keep the tree alive forever). Text, position and
// file are the same.
Error NewDetachedRuntimeError(std::string source, const ErrorKind& kind, std::string detail,
                              const parser::ASTNode& node);

// `err` after it left the call written at `call` unchanged: for a runtime
// error with detail (what calls pass through), a copy that also lists that
// call among its callers; `err` itself for anything else, and for a call
// that was not read from a file (console input). The first call
// listed may be the error's own place: a raise, or a call refused for its
// depth, is made at the calling name.
Error WithCallSite(const Error& err, const parser::ASTNode& call);

// A plain error (a text) that stopped the statement at a known place in a
// file, for reports that point at the code: an import whose file cannot be
// found or read. Its text is exactly that of the plain error, and like any
// plain error it is no runtime error to those who test for one.
class PlacedError final : public ErrorBase {
 public:
  PlacedError(Error plain, parser::SourceTextPtr origin, int line, int pos)
      : plain_(std::move(plain)), origin_(std::move(origin)), line_(line), pos_(pos) {}

  std::string Text() const override { return plain_->Text(); }

  const Error& Plain() const { return plain_; }
  const parser::SourceTextPtr& Origin() const { return origin_; }
  int Line() const { return line_; }
  int Pos() const { return pos_; }

 private:
  Error plain_;
  parser::SourceTextPtr origin_;
  int line_;
  int pos_;
};

// `err` as a PlacedError at the node's token when it is a plain error and
// the node was read from a file; `err` itself otherwise (code typed at the
// console keeps its errors as they are).
Error AtNode(const Error& err, const parser::ASTNode* node);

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
