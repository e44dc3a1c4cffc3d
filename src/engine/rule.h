// Rules: what the processor runs for matching events.
//
// A rule says which events it wants (kind patterns, scope paths, state
// conditions), how urgent it is, which other rules it suppresses and what it
// does. Rules are plain records; the rule index files them and the processor
// runs their actions. Once filed a rule is shared and never changed.
#ifndef OVRA_ENGINE_RULE_H_
#define OVRA_ENGINE_RULE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/event.h"
#include "value/error.h"
#include "value/value.h"

namespace ovra::engine {

class Processor;
class Monitor;
using MonitorPtr = std::shared_ptr<Monitor>;

// What a rule does for an event: called on a worker thread with the
// processor, the monitor of the event being processed and the event. A
// returned error makes the rule count as failed for that event. Actions of
// one rule may run on several threads at once.
using RuleAction = std::function<Error(Processor&, const MonitorPtr&, const EventPtr&)>;

// State conditions: for each key, the value the event's state must hold. A
// null value accepts any value (the key must be present); a compiled
// expression (`StateRegex`) accepts values whose text form it finds a match
// in; any other value must equal the state value.
using StateMatchMap = std::map<std::string, Value>;

struct Rule {
  std::string Name;
  std::string Desc;
  // Dotted kind patterns; "*" stands for exactly one arbitrary component.
  std::vector<std::string> KindMatch;
  // Scope paths the cascade's scope must all allow; must be present (an
  // empty list always passes).
  std::optional<std::vector<std::string>> ScopeMatch;
  // Absent: no state condition. Present, even empty: state-conditioned.
  std::optional<StateMatchMap> StateMatch;
  // Lower runs first; 0 is the most urgent.
  int64_t Priority = 0;
  std::vector<std::string> SuppressionList;
  RuleAction Action;

  // A new rule named `newName` with every other field equal (same action).
  std::shared_ptr<Rule> CopyAs(std::string newName) const;

  // "Rule:<name> [<desc>] (Priority:.. Kind:.. Scope:.. StateMatch:..
  // Suppress:..)", the state conditions as compact JSON.
  std::string String() const;
};

using RulePtr = std::shared_ptr<const Rule>;

// Rules ordered by ascending `Priority`.
using RuleSlice = std::vector<RulePtr>;

// Sorts by ascending `Priority`; rules of equal priority keep no guaranteed
// order among themselves.
void SortRuleSlice(RuleSlice& rules);

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_RULE_H_
