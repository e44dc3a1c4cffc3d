/*
 * Builds the used-up budget error through NestingLimitError, so both limits share one error form.
 */
#include "interpreter/step_budget.h"

#include "interpreter/depth_guard.h"

namespace ovra::interpreter {

Error StepBudgetError(const std::string& source, const parser::ASTNode* node, parser::Scope& vs) {
  return NestingLimitError(source, "Step budget used up", node, vs);
}

}  // namespace ovra::interpreter
