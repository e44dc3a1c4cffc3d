// Sinks: the language's event handlers.
//
// A sink declaration is not run when it is evaluated; it becomes an engine
// rule whose action runs the sink's body for every matching event. The rule
// keeps the body node and the declaring scope alive for as long as it is
// filed, so a sink declared on one console line (or inside a function run
// that has long ended) still sees the variables it was declared among.
//
// Every run of an action builds its own scope ("sink: <name>", hung below
// the declaring scope but listed by nobody) and its own instance state,
// holding the monitor of the event's cascade so that events added from the
// body join that cascade. Runs of one sink may happen on several worker
// threads at once.
#ifndef OVRA_INTERPRETER_RT_SINK_H_
#define OVRA_INTERPRETER_RT_SINK_H_

#include <memory>
#include <string>

#include "engine/rule.h"
#include "parser/ast.h"
#include "parser/scope.h"

namespace ovra::interpreter {

class OVRARuntimeProvider;

// The action of the rule made from a sink named `name`: runs `body` (a
// "statements" node, may be null: the action then does nothing) below
// `declaringScope` with the variable "event". A failure of the body comes
// back as a RuntimeErrorWithDetail whose environment is the run's scope.
// Marks `declaringScope` shared (see scope::MarkShared), so call it on the
// thread that owns that scope, before the rule can run.
// REQUIRES: `erp` outlives the action; `declaringScope` is not null.
engine::RuleAction NewSinkAction(OVRARuntimeProvider* erp, std::string name,
                                 std::shared_ptr<const parser::ASTNode> body,
                                 std::shared_ptr<parser::Scope> declaringScope);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_RT_SINK_H_
