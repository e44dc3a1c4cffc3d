// Operands read without evaluating them.
//
// Most operands of arithmetic and comparisons, and most arguments of calls,
// are a literal, a plain variable, or a sum or difference of those (n - 1,
// i < n, f(n - 1)). Evaluating such an operand through its component builds
// a result record only to have its number or value taken out again; a
// reader that knows the operand's shape from validation reads it in place
// instead. Whatever is not at hand that way (another kind of operand, a
// value that is not a number where one is wanted, a variable not found
// where its read found it last, or one in a scope another thread reaches)
// is left to the caller, which evaluates the operand as usual: reading a
// literal or a variable and computing with numbers has no effects, so the
// general evaluation after a look here sees what an evaluation alone would.
#ifndef OVRA_INTERPRETER_OPERAND_H_
#define OVRA_INTERPRETER_OPERAND_H_

#include <memory>
#include <typeinfo>

#include "interpreter/argument_list.h"
#include "parser/ast.h"
#include "scope/name.h"
#include "scope/varsscope.h"
#include "value/value.h"

namespace ovra::interpreter {

// A literal's constant or a plain variable read.
class QuickOperand {
 public:
  QuickOperand() = default;
  // The operand `n` as a literal's constant or a plain variable read, or
  // an operand that is neither (quick() false). Made in rt_identifier.cc.
  // REQUIRES: `n` validated, so that its component knows its shape.
  static QuickOperand Of(const parser::ASTNode& n);

  // True for a literal or a plain variable read.
  bool quick() const { return constant_ != nullptr || name_ != nullptr; }

  // The operand's value in place, when it is at hand (see the top of this
  // file); null otherwise. Valid until the scope holding a variable read
  // stores a new name.
  [[gnu::always_inline]] const Value* Peek(parser::Scope& vs) const {
    if (constant_ != nullptr) return constant_;
    if (name_ == nullptr || typeid(vs) != typeid(scope::varsScope)) return nullptr;
    return static_cast<scope::varsScope&>(vs).PeekHinted(*name_, *hint_);
  }
  // Peek in a scope known to be a varsScope.
  [[gnu::always_inline]] const Value* Peek(scope::varsScope& vs) const {
    if (constant_ != nullptr) return constant_;
    if (name_ == nullptr) return nullptr;
    return vs.PeekHinted(*name_, *hint_);
  }
  // The operand's number, when it is at hand and a number.
  template <class Scope>
  [[gnu::always_inline]] bool Number(Scope& vs, double* out) const {
    const Value* v = Peek(vs);
    if (v == nullptr || !v->IsNumber()) return false;
    *out = v->AsNumber();
    return true;
  }

 private:
  const Value* constant_ = nullptr;
  // A plain read's name and the hint its component keeps (which the
  // component's own reads learn).
  const scope::VarName* name_ = nullptr;
  const scope::ReadHint* hint_ = nullptr;
};

// An arithmetic operator (+, -, *, /, //) of two quick operands.
class QuickArithmetic {
 public:
  QuickArithmetic() = default;
  // The node `n` as such an operator, or another node (quick() false).
  // Made in rt_operator.cc. REQUIRES: `n` validated.
  static QuickArithmetic Of(const parser::ASTNode& n);

  bool quick() const { return op_ != nullptr; }

  // The operator's result, computed as its component computes it, when both
  // operands are numbers at hand; false otherwise.
  template <class Scope>
  [[gnu::always_inline]] bool Number(Scope& vs, double* out) const {
    double a, b;
    if (op_ == nullptr || !left_.Number(vs, &a) || !right_.Number(vs, &b)) return false;
    *out = op_(a, b);
    return true;
  }

 private:
  double (*op_)(double, double) = nullptr;
  QuickOperand left_;
  QuickOperand right_;
};

// An argument of a call evaluated in place when it is at hand: a quick
// operand (its value copied) or a quick arithmetic operator (its number).
struct QuickArgument {
  QuickOperand operand;
  QuickArithmetic arithmetic;

  static QuickArgument Of(const parser::ASTNode& n) {
    return QuickArgument{QuickOperand::Of(n), QuickArithmetic::Of(n)};
  }
  bool quick() const { return operand.quick() || arithmetic.quick(); }

  // Appends the argument's value to `args` when it is at hand; false,
  // appending nothing, otherwise.
  [[gnu::always_inline]] bool AddTo(parser::Scope& vs, ArgumentList& args) const {
    double d;
    if (arithmetic.Number(vs, &d)) {
      args.Add(ovra::Value::Number(d));
      return true;
    }
    if (const ovra::Value* v = operand.Peek(vs)) {
      args.Add(ovra::Value(*v));
      return true;
    }
    return false;
  }
  // Stores the argument's value in `*out` when it is at hand; false,
  // storing nothing, otherwise. REQUIRES: `*out` is null.
  [[gnu::always_inline]] bool Into(scope::varsScope& vs, ovra::Value* out) const {
    double d;
    if (arithmetic.Number(vs, &d)) {
      std::construct_at(out, ovra::Value::Number(d));
      return true;
    }
    if (const ovra::Value* v = operand.Peek(vs)) {
      std::construct_at(out, *v);
      return true;
    }
    return false;
  }
  // True when the argument's value is at hand (evaluating it then has no
  // effect and cannot fail).
  bool AtHand(scope::varsScope& vs) const {
    double d;
    return arithmetic.Number(vs, &d) || operand.Peek(vs) != nullptr;
  }
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_OPERAND_H_
