/*
 * Both overloads of Evaluate differ only in how the text is parsed, and evaluateParsed then
 * carries the result through validation and evaluation, stopping at the first error.
 */
#include "interpreter/evaluate.h"

#include <utility>

#include "interpreter/base_runtime.h"
#include "parser/parser.h"

namespace ovra::interpreter {

namespace {

Result evaluateParsed(parser::ParseResult parsed, parser::Scope& scope, parser::InstanceState& is) {
  // Returns before parsed.node is dereferenced.
  if (parsed.error) return parsed.error;
  OVRA_RETURN_IF_ERROR(ValidateNode(*parsed.node));
  // Validation has to be complete here, since components are immutable from then on.
  return EvalNode(*parsed.node, scope, is);
}

}  // namespace

Result Evaluate(OVRARuntimeProvider& provider, parser::Scope& scope, std::string_view sourceName,
                parser::SourceTextPtr source, parser::InstanceState is) {
  return evaluateParsed(parser::ParseWithRuntime(sourceName, std::move(source), &provider), scope,
                        is);
}

Result Evaluate(OVRARuntimeProvider& provider, parser::Scope& scope, std::string_view sourceName,
                std::string_view text) {
  // Fresh for each call, so nothing stored in it reaches the next text.
  parser::InstanceState is;
  return evaluateParsed(parser::ParseWithRuntime(sourceName, text, &provider), scope, is);
}

}  // namespace ovra::interpreter
