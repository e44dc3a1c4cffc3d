// Stopping a running evaluation from outside, as Ctrl+C in the console does.
//
// The console's key listener calls RequestInterrupt; the evaluator checks
// InterruptRequested at every loop pass and every user function call and
// then ends the evaluation with InterruptedError. Only threads that asked
// for it with SetInterruptible see a request: the console's thread does,
// the engine's workers never do, so sinks keep running whatever the user
// interrupts on the console.
#ifndef OVRA_INTERPRETER_INTERRUPT_H_
#define OVRA_INTERPRETER_INTERRUPT_H_

#include <atomic>
#include <string>

#include "value/error.h"

namespace ovra::parser {
class ASTNode;
class Scope;
}  // namespace ovra::parser

namespace ovra::interpreter {

namespace interrupt_internal {
inline std::atomic<bool> requested{false};
inline thread_local bool interruptible = false;
}  // namespace interrupt_internal

// True when an interrupt is pending and the calling thread takes interrupts.
// Runs at every loop pass: one relaxed load when nothing is pending.
inline bool InterruptRequested() {
  return interrupt_internal::requested.load(std::memory_order_relaxed) &&
         interrupt_internal::interruptible;
}

// Asks the interruptible thread to stop its evaluation. Safe from any
// thread and from a signal handler. The request stays until cleared, so an
// evaluation that catches the error in a try still stops at its next loop
// pass or call outside that try.
void RequestInterrupt();

// Withdraws a pending request (before and after each console evaluation).
void ClearInterrupt();

// Whether evaluations on the calling thread stop for a request.
void SetInterruptible(bool on);

// The error that ends an interrupted evaluation at `node`: a runtime error
// that every enclosing call passes on unchanged.
Error InterruptedError(const std::string& source, const parser::ASTNode* node, parser::Scope& vs);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_INTERRUPT_H_
