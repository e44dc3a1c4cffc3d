// The return statement's component, visible to the components that run
// statements (statement lists, conditionals), so that they run a return
// inline instead of through a call of its Eval: a function body's return
// runs on every call.
#ifndef OVRA_INTERPRETER_RT_RETURN_H_
#define OVRA_INTERPRETER_RT_RETURN_H_

#include <memory>

#include "interpreter/arithmetic.h"
#include "interpreter/base_runtime.h"
#include "interpreter/function.h"
#include "interpreter/operand.h"

namespace ovra::interpreter {

// "return" [expression]: leaves the function with the value, carried as an
// error. A return without expression returns null.
class returnRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  Error Validate() override;

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override { return Run(vs, is); }

  // Eval, inline. A return whose value travels beside (see Result) makes
  // its result in the caller's place: a literal or a plain variable read in
  // place, any other expression's result (arithmetic inline, see
  // InlineArithmetic) with the site joined as the signal. Every other return takes a carrier.
  OVRA_INLINE_STEP Result Run(parser::Scope& vs, parser::InstanceState& is) const {
    // One named result for every way, so that each makes it in the
    // caller's place.
    const bool beside = beside_ && expression_ != nullptr;
    Result r = beside ? Returned(vs, is) : WithCarrier(vs, is);
    if (beside) [[likely]] {
      // The expression's result becomes the return's: the value stays where
      // it is and the site joins it as the signal.
      if (r.error) [[unlikely]] {
        r.value = Value();
      } else {
        r.error = returnValue::BesideSignal(*site_);
      }
    }
    return r;
  }

  // A return written as a statement of a function body, also inside its
  // conditional blocks, loop bodies and try blocks: its result reaches the
  // function run through components that hand whole results on.
  void SetBeside() { beside_ = true; }

 private:
  // The result of the expression of a return whose value travels beside.
  [[gnu::always_inline]] Result Returned(parser::Scope& vs, parser::InstanceState& is) const {
    if (const Value* v = quick_.Peek(vs)) return *v;
    if (arithmetic_.valid()) return arithmetic_.Eval(vs, is);
    return EvalNode(*expression_, vs, is);
  }
  // A return that is not marked beside, or has no expression: its value
  // travels in a carrier.
  [[gnu::noinline]] Result WithCarrier(parser::Scope& vs, parser::InstanceState& is) const;

  // Written by Validate only.
  std::shared_ptr<const returnValue::Site> site_;
  const parser::ASTNode* expression_ = nullptr;  // null: none
  QuickOperand quick_;                           // the expression, when read in place
  InlineArithmetic arithmetic_;                  // the expression, when evaluated inline
  // Written by the validation of the enclosing function declaration.
  bool beside_ = false;
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_RT_RETURN_H_
