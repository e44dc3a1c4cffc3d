// Operands read without evaluating them.
//
// Most operands of arithmetic and comparisons are a literal or a plain
// variable (n - 1, i < n). Evaluating such an operand through its component
// builds a result record only to have its number taken out again; an
// operator that knows the operand's shape from validation reads the number
// in place instead. Whatever is not at hand that way (another kind of
// operand, a value that is not a number, a variable not found where its
// read found it last, or one in a scope another thread reaches) is left to
// the caller, which evaluates the operand as usual: reading a literal or a
// variable has no effects, so the general evaluation after a look here
// sees the same as an evaluation alone would.
#ifndef OVRA_INTERPRETER_OPERAND_H_
#define OVRA_INTERPRETER_OPERAND_H_

#include <typeinfo>

#include "interpreter/identifier.h"
#include "parser/ast.h"
#include "value/value.h"

namespace ovra::interpreter {

class QuickOperand {
 public:
  QuickOperand() = default;
  // The operand `n` as a literal's constant or a plain variable read, or
  // an operand that is neither (quick() false).
  // REQUIRES: `n` validated, so that its component knows its shape.
  static QuickOperand Of(const parser::ASTNode& n) {
    QuickOperand q;
    const parser::Runtime* rt = n.Runtime.get();
    if (rt == nullptr) return q;
    if ((q.constant_ = rt->Constant()) != nullptr) return q;
    if (n.Kind == parser::NodeKind::kIdentifier && typeid(*rt) == typeid(identifierRuntime)) {
      const auto* id = static_cast<const identifierRuntime*>(rt);
      if (id->plain()) q.read_ = id;
    }
    return q;
  }

  // True for a literal or a plain variable read.
  bool quick() const { return constant_ != nullptr || read_ != nullptr; }

  // The operand's value in place, when it is at hand (see the top of this
  // file); null otherwise. Valid until the scope holding a variable read
  // stores a new name.
  [[gnu::always_inline]] const Value* Peek(parser::Scope& vs) const {
    if (constant_ != nullptr) return constant_;
    return read_ != nullptr ? read_->Peek(vs) : nullptr;
  }
  // The operand's number, when it is at hand and a number.
  [[gnu::always_inline]] bool Number(parser::Scope& vs, double* out) const {
    const Value* v = Peek(vs);
    if (v == nullptr || !v->IsNumber()) return false;
    *out = v->AsNumber();
    return true;
  }

 private:
  const Value* constant_ = nullptr;
  const identifierRuntime* read_ = nullptr;
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_OPERAND_H_
