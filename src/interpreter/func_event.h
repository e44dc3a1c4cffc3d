// The event functions: how programs feed the event engine.
//
// `addEvent` hands an event to the provider's processor and returns at once;
// `addEventAndWait` hands it over in a cascade of its own and blocks until
// that cascade has finished, returning what failed in it. The first call of
// either starts the processor, after which no sink can be declared.
//
// Inside a sink action (the instance state holds the running event's
// monitor) `addEvent` without a rule scope chains the new event into the
// running cascade, so a waiting `addEventAndWait` also sees the errors of
// follow-up events. Both functions are stateless and may run on any thread.
#ifndef OVRA_INTERPRETER_FUNC_EVENT_H_
#define OVRA_INTERPRETER_FUNC_EVENT_H_

#include <string>
#include <vector>

#include "engine/event.h"
#include "engine/monitor.h"
#include "interpreter/func_base.h"

namespace ovra::interpreter {

// addEvent(name, kind, state[, ruleScope]): null, or the error of the call.
class addEventFunc final : public inbuildBaseFunc {
 public:
  Result DocString() const override;
  Result Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is,
             std::span<const Value> args) const override;
  std::string Name() const override { return "addEvent"; }
};

// addEventAndWait(name, kind, state[, ruleScope]): the list of the
// cascade's errors (empty when nothing failed or nothing was triggered).
class addEventAndWaitFunc final : public inbuildBaseFunc {
 public:
  Result DocString() const override;
  Result Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is,
             std::span<const Value> args) const override;
  std::string Name() const override { return "addEventAndWait"; }
};

// An event as programs see it: a map of its "name", "kind" (the dotted
// text) and "state" (the event's own state map, shared, or null). A null
// event gives an empty map.
Value EventMap(const engine::EventPtr& e);

// The errors a finished cascade collected, as the list `addEventAndWait`
// returns: one map per failed event ("event", "errors"), by ascending
// monitor id. REQUIRES: the cascade of `root` has finished.
Value CascadeErrorList(const engine::RootMonitor& root);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_FUNC_EVENT_H_
