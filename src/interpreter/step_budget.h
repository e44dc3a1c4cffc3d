// A limit on the work of evaluations, for hosts that run code nobody has
// checked to end (the fuzz targets run whatever they generate).
//
// Every pass of a loop, every call of a user function and every sink run
// takes one step from a process-wide budget. Once it is used up each of
// them fails with the runtime error "Step budget used up", so endless loops,
// endless recursion in breadth and endless event cascades all end soon. The
// budget is shared by all threads, because sink runs on worker threads are
// part of the work a host wants to bound.
//
// No budget is set unless a host sets one; then a step costs one relaxed
// atomic load, next to the evaluation of the loop's condition or the call.
#ifndef OVRA_INTERPRETER_STEP_BUDGET_H_
#define OVRA_INTERPRETER_STEP_BUDGET_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "value/error.h"

namespace ovra::parser {
class ASTNode;
class Scope;
}  // namespace ovra::parser

namespace ovra::interpreter {

namespace step_internal {
inline std::atomic<bool> limited{false};
inline std::atomic<int64_t> remaining{0};
}  // namespace step_internal

// Allows `steps` more steps from now on (across all threads).
inline void SetStepBudget(int64_t steps) {
  step_internal::remaining.store(steps, std::memory_order_relaxed);
  step_internal::limited.store(true, std::memory_order_release);
}

// Removes the budget: steps are free again.
inline void ClearStepBudget() { step_internal::limited.store(false, std::memory_order_release); }

// Takes one step; false when a budget is set and used up.
inline bool TakeStep() {
  if (!step_internal::limited.load(std::memory_order_relaxed)) return true;
  return step_internal::remaining.fetch_sub(1, std::memory_order_relaxed) > 0;
}

// The error of a step beyond the budget, at `node`, for the interpreter
// instance `source`, with the variables of `vs`. Like the error of too deep
// a nesting it has the form of a raised error, so the calls it passes on its
// way out hand it on unchanged.
Error StepBudgetError(const std::string& source, const parser::ASTNode* node, parser::Scope& vs);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_STEP_BUDGET_H_
