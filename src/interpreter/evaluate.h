// The one way a program text is run: parse it with the provider's
// components, validate it, evaluate it. The console's lines, `run`, packed
// programs and imported modules all come through here, so they report the
// same errors at the same positions and share the same checks (a node
// without a component, a thread's stack near its end).
#ifndef OVRA_INTERPRETER_EVALUATE_H_
#define OVRA_INTERPRETER_EVALUATE_H_

#include <string_view>

#include "interpreter/provider.h"
#include "parser/runtime.h"
#include "parser/scope.h"
#include "parser/source_text.h"
#include "value/result.h"

namespace ovra::interpreter {

// Parses `source` as the program `sourceName` (the name parse errors and
// positions carry; the file that reports show is the source text's own
// path), validates the tree and evaluates it in `scope` with the instance
// state `is` (a fresh one unless the caller hands one on). Returns the
// program's value, or the first error: the parse error, the validation error
// or the evaluation error (a `return` at the top level included).
// REQUIRES: `provider` outlives every value the program leaves behind (its
// functions keep their syntax nodes, whose components point at it).
Result Evaluate(OVRARuntimeProvider& provider, parser::Scope& scope, std::string_view sourceName,
                parser::SourceTextPtr source, parser::InstanceState is = parser::InstanceState());

// Evaluate for a text that does not come from a file (a console line).
Result Evaluate(OVRARuntimeProvider& provider, parser::Scope& scope, std::string_view sourceName,
                std::string_view text);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_EVALUATE_H_
