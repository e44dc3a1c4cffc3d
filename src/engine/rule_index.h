// The rule index: files every rule of a processor under its kind patterns
// and state conditions.
//
// It is a trie over kind components. Inner nodes (`RuleIndexKind`) branch on
// the component at their level, with a separate branch for "*"; a pattern
// ends in a leaf. Rules without state conditions sit in plain leaves
// (`RuleIndexAll`); state-conditioned rules sit in state leaves
// (`RuleIndexState`), which test all their rules' conditions in one pass over
// their keys with 64-bit masks, one lookup in the event state per key.
//
// A state leaf holds at most 64 rules, one bit each. A further rule for the
// same pattern opens another state leaf beside the full one, so no rule is
// ever left without a bit; matches still come out in the order the rules
// were added.
//
// Matching walks only the branches that fit the event's kind. `IsTriggering`
// looks at kinds only, so the processor can cache its answer per event name.
//
// No lock of its own: the processor changes the index only while stopped and
// afterwards it is only read, by any number of worker threads at once.
#ifndef OVRA_ENGINE_RULE_INDEX_H_
#define OVRA_ENGINE_RULE_INDEX_H_

#include <map>
#include <memory>
#include <string>

#include "engine/event.h"
#include "engine/rule.h"
#include "value/error.h"

namespace ovra::engine {

namespace rule_index_internal {
class RuleIndexKind;
}

// The trie is walked recursively, one level per kind component, so a
// pattern's depth is the walk's stack depth; this limit keeps it far inside
// any thread's stack while allowing kinds no program needs to exceed.
inline constexpr size_t kMaxKindDepth = 256;

class RuleIndex {
 public:
  RuleIndex();
  ~RuleIndex();
  RuleIndex(const RuleIndex&) = delete;
  RuleIndex& operator=(const RuleIndex&) = delete;

  // Files a rule. Fails with "Cannot add rule %v twice", "Cannot add rule
  // without a kind match: %v" or "Cannot add rule without a scope match: %v"
  // (the rule's name), or "Cannot add rule %v: kind pattern %q has more than
  // %v components" (see kMaxKindDepth). A refused rule is not recorded, so a corrected rule of
  // the same name can be added afterwards.
  // REQUIRES: no concurrent reader.
  Error AddRule(RulePtr rule);

  // True if some rule has a kind pattern that fits the event's kind; state
  // conditions are not tested.
  bool IsTriggering(const Event& event) const;

  // Every rule whose kind pattern fits and whose state conditions hold. A
  // rule that fits through two of its patterns comes back twice.
  RuleSlice Match(const Event& event) const;
  // Match without taking references: `*out` is set to pointers to the
  // index's own references, in Match's order. They stay valid while the
  // index lives and takes no rule (AddRule may move them). Returns whether
  // the result depends on the event's kind alone (no rule with state
  // conditions fits the kind), so that it holds for every event of that
  // kind while the rules stay the same.
  bool MatchRules(const Event& event, std::vector<const RulePtr*>* out) const;

  // Every filed rule by name.
  const std::map<std::string, RulePtr>& Rules() const { return rules_; }

  // A printable dump of the trie.
  std::string String() const;

 private:
  std::unique_ptr<rule_index_internal::RuleIndexKind> root_;
  std::map<std::string, RulePtr> rules_;
};

// An empty index.
std::unique_ptr<RuleIndex> NewRuleIndex();

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_RULE_INDEX_H_
