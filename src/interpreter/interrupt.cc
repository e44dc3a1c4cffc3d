#include "interpreter/interrupt.h"

#include "interpreter/depth_guard.h"

namespace ovra::interpreter {

static_assert(std::atomic<bool>::is_always_lock_free,
              "RequestInterrupt must be usable from a signal handler");

void RequestInterrupt() { interrupt_internal::requested.store(true, std::memory_order_relaxed); }

void ClearInterrupt() { interrupt_internal::requested.store(false, std::memory_order_relaxed); }

void SetInterruptible(bool on) { interrupt_internal::interruptible = on; }

Error InterruptedError(const std::string& source, const parser::ASTNode* node, parser::Scope& vs) {
  // Same shape as the nesting limit: a raised-style error, so the text is not
  // wrapped once for every call it passes on the way out.
  return NestingLimitError(source, "Evaluation interrupted", node, vs);
}

}  // namespace ovra::interpreter
