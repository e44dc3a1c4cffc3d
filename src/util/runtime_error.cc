/*
 * Builds the interpreter's error records and adds places to them. The factories read line, column
 * and file from a node's token and store them in the record, so its text can be made later without
 * going back to the node. AtNode and WithCallSite take a finished error and return a new record
 * with a place added, or the same error where they do not apply; the record passed in stays
 * unchanged.
 */
#include "util/runtime_error.h"

#include <typeinfo>

#include "parser/ast.h"
#include "value/format.h"

namespace ovra::util {

// Kinds are compared by address, so an error that merely has the same text as a signal kind gives
// kNone, and so does an empty one.
Signal SignalOfKind(const Error& type) {
  if (IsKind(type, ErrEndOfIteration)) return Signal::kEndOfIteration;
  if (IsKind(type, ErrContinueIteration)) return Signal::kContinueIteration;
  if (IsKind(type, ErrIsIterator)) return Signal::kIsIterator;
  return Signal::kNone;
}

// The base is initialised first, so SignalOfKind reads `type` before it is moved into type_.
RuntimeError::RuntimeError(std::string source, Error type, std::string detail,
                           std::shared_ptr<const parser::ASTNode> node, int line, int pos,
                           parser::SourceTextPtr origin, Error cause)
    : ErrorBase(SignalOfKind(type)),
      source_(std::move(source)),
      type_(std::move(type)),
      detail_(std::move(detail)),
      node_(std::move(node)),
      line_(line),
      pos_(pos),
      origin_(std::move(origin)),
      cause_(std::move(cause)) {}

std::string RuntimeError::Text() const {
  // A raise without arguments has no kind; its text shows an empty kind.
  std::string kind = type_ ? type_->Text() : std::string();
  std::string text = Format("OVRA error in %s: %v (%v)", source_, kind, detail_);
  if (line_ != 0) text = Format("%s (Line:%d Pos:%d)", text, line_, pos_);
  return text;
}

Error NewRuntimeError(std::string source, Error kind, std::string detail,
                      const parser::ASTNode* node, Error cause) {
  int line = 0;
  int pos = 0;
  std::shared_ptr<const parser::ASTNode> keep;
  parser::SourceTextPtr origin;
  if (node != nullptr) {
    // Callers pass a raw pointer; the node's weak link turns it into a shared owner, which lets
    // the error keep the node alive.
    keep = node->weak_from_this().lock();  // empty for a node not owned by a shared_ptr
    if (node->Token) {
      line = node->Token->Lline;
      pos = node->Token->Lpos;
      origin = node->Token->Source;
    }
  }
  return std::make_shared<RuntimeError>(std::move(source), std::move(kind), std::move(detail),
                                        std::move(keep), line, pos, std::move(origin),
                                        std::move(cause));
}

Error NewRuntimeError(std::string source, const ErrorKind& kind, std::string detail,
                      const parser::ASTNode* node, Error cause) {
  return NewRuntimeError(std::move(source), AsError(kind), std::move(detail), node,
                         std::move(cause));
}

Error NewDetachedRuntimeError(std::string source, const ErrorKind& kind, std::string detail,
                              const parser::ASTNode& node) {
  const parser::LexToken* t = node.Token ? &*node.Token : nullptr;
  return std::make_shared<RuntimeError>(std::move(source), AsError(kind), std::move(detail),
                                        nullptr, t ? t->Lline : 0, t ? t->Lpos : 0,
                                        t ? t->Source : nullptr);
}

Error AtNode(const Error& err, const parser::ASTNode* node) {
  // The exact type is tested, so a kind constant, a runtime error or an error that already has a
  // place comes back as it is.
  if (!err || typeid(*err) != typeid(PlainError) || node == nullptr || !node->Token ||
      !node->Token->Source) {
    return err;
  }
  const parser::LexToken& t = *node->Token;
  return std::make_shared<PlacedError>(err, t.Source, t.Lline, t.Lpos);
}

Error WithCallSite(const Error& err, const parser::ASTNode& call) {
  const auto* wd = dynamic_cast<const RuntimeErrorWithDetail*>(err.get());
  // Code typed at the console is not reported by place: its errors pass as
  // they are.
  if (wd == nullptr || !call.Token || !call.Token->Source) return err;
  const parser::LexToken& t = *call.Token;
  auto copy = std::make_shared<RuntimeErrorWithDetail>(*wd);
  // The new site becomes the head and the old list its `inner`, shared and not copied: an error
  // that leaves the call of f and then the call of g lists g first, then f.
  static_cast<RuntimeError&>(*copy).callers_ =
      std::make_shared<const CallSite>(CallSite{t.Source, t.Lline, t.Lpos, wd->callers_});
  return copy;
}

}  // namespace ovra::util
