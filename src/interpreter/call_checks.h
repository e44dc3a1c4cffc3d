// The checks a user function call passes before its body runs, in the
// order they are made: an interrupt the user asked for, the call depth (a
// DepthGuard), the step budget. Each has its own error; when several apply
// at once the first in this order wins.
//
// Interrupts and step budgets are rare: a call first asks whether either is
// pending at all, two relaxed loads of process-wide flags, and only then
// looks at them one by one.
#ifndef OVRA_INTERPRETER_CALL_CHECKS_H_
#define OVRA_INTERPRETER_CALL_CHECKS_H_

#include <atomic>

#include "interpreter/interrupt.h"
#include "interpreter/step_budget.h"

namespace ovra::interpreter {

// True when neither an interrupt is requested nor a step budget set, so
// that InterruptRequested() is false and TakeStep() would only say yes.
inline bool NothingPending() {
  return !(interrupt_internal::requested.load(std::memory_order_relaxed) |
           step_internal::limited.load(std::memory_order_relaxed));
}

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_CALL_CHECKS_H_
