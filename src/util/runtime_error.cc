#include "util/runtime_error.h"

#include "parser/ast.h"
#include "value/format.h"

namespace ovra::util {

RuntimeError::RuntimeError(std::string source, Error type, std::string detail,
                           std::shared_ptr<const parser::ASTNode> node, int line, int pos)
    : source_(std::move(source)),
      type_(std::move(type)),
      detail_(std::move(detail)),
      node_(std::move(node)),
      line_(line),
      pos_(pos) {}

std::string RuntimeError::Text() const {
  // A raise without arguments has no kind; its text shows an empty kind.
  std::string kind = type_ ? type_->Text() : std::string();
  std::string text = Format("OVRA error in %s: %v (%v)", source_, kind, detail_);
  if (line_ != 0) text = Format("%s (Line:%d Pos:%d)", text, line_, pos_);
  return text;
}

Error NewRuntimeError(std::string source, Error kind, std::string detail,
                      const parser::ASTNode* node) {
  int line = 0;
  int pos = 0;
  std::shared_ptr<const parser::ASTNode> keep;
  if (node != nullptr) {
    keep = node->weak_from_this().lock();  // empty for a node not owned by a shared_ptr
    if (node->Token) {
      line = node->Token->Lline;
      pos = node->Token->Lpos;
    }
  }
  return std::make_shared<RuntimeError>(std::move(source), std::move(kind), std::move(detail),
                                        std::move(keep), line, pos);
}

Error NewRuntimeError(std::string source, const ErrorKind& kind, std::string detail,
                      const parser::ASTNode* node) {
  return NewRuntimeError(std::move(source), AsError(kind), std::move(detail), node);
}

}  // namespace ovra::util
