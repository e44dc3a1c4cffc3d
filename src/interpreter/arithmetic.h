// Arithmetic evaluated inline by the component that holds it.
//
// A function body's `return fib(n - 1) + fib(n - 2)` runs its sum on every
// call. The sum's component would evaluate both operands and add them; a
// return that knows its expression is such a sum does the same steps
// itself, without the call of the component and the result it hands back.
#ifndef OVRA_INTERPRETER_ARITHMETIC_H_
#define OVRA_INTERPRETER_ARITHMETIC_H_

#include <cmath>
#include <cstdint>

#include "interpreter/base_runtime.h"
#include "parser/ast.h"
#include "value/result.h"

namespace ovra::interpreter {

// An arithmetic operator (+, -, *, /, //) of two operands that are not
// both read in place (see QuickOperand: those the operator's component
// reads faster itself), evaluated as its component evaluates it: the left
// operand, then the right one, through their components; the first that
// fails ends it with its error, and an operand that is no number with the
// component's error for that operand.
class InlineArithmetic {
 public:
  InlineArithmetic() = default;
  // The node `n` as such an operator, or another node (valid() false).
  // Made in rt_operator.cc. REQUIRES: `n` validated.
  static InlineArithmetic Of(const parser::ASTNode& n);

  bool valid() const { return op_ != kNone; }

  // REQUIRES: valid().
  [[gnu::always_inline]] Result Eval(parser::Scope& vs, parser::InstanceState& is) const {
    Result l = EvalDirect(leftRuntime_, *left_, vs, is);
    if (l.error) [[unlikely]]
      return std::move(l.error);
    Result r = EvalDirect(rightRuntime_, *right_, vs, is);
    if (r.error) [[unlikely]]
      return std::move(r.error);
    if (l.value.IsNumber() && r.value.IsNumber()) [[likely]]
      return Value::Number(Apply(l.value.AsNumber(), r.value.AsNumber()));
    return notNumbers_(*component_, l.value, r.value);
  }

 private:
  enum Op : uint8_t { kNone, kPlus, kMinus, kTimes, kDiv, kDivInt };

  double Apply(double a, double b) const {
    switch (op_) {
      case kPlus:
        return a + b;
      case kMinus:
        return a - b;
      case kTimes:
        return a * b;
      case kDiv:
        return a / b;
      default:
        return std::floor(a / b);
    }
  }

  Op op_ = kNone;
  const parser::ASTNode* left_ = nullptr;
  const parser::ASTNode* right_ = nullptr;
  // Their components, as EvalDirect calls them.
  const parser::Runtime* leftRuntime_ = nullptr;
  const parser::Runtime* rightRuntime_ = nullptr;
  // The operator's component, and its error for operands of which at least
  // one is no number.
  const parser::Runtime* component_ = nullptr;
  Error (*notNumbers_)(const parser::Runtime&, const Value&, const Value&) = nullptr;
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_ARITHMETIC_H_
