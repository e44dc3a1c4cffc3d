/*
 * Copies rules under a new name, prints them as a single line of text and sorts them by urgency.
 * The text form relies on two local helpers, one stripping blanks around the description and one
 * turning the state conditions into JSON.
 */
#include "engine/rule.h"

#include <algorithm>

#include "common/stringutil/json.h"
#include "engine/util.h"
#include "value/format.h"

namespace ovra::engine {

namespace {

std::string Trim(const std::string& s) {
  constexpr const char* kBlank = " \t\n\r\f\v";
  size_t start = s.find_first_not_of(kBlank);
  if (start == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(kBlank);
  // `end` is the index of the last character kept, hence the + 1: "  ab " gives start 2, end 3 and
  // length 2.
  return s.substr(start, end - start + 1);
}

// Compact JSON of the state conditions; "null" when absent, empty when they
// cannot be written as JSON.
std::string StateMatchJSON(const std::optional<StateMatchMap>& stateMatch) {
  if (!stateMatch) return "null";
  Value map = Value::NewMap();
  for (const auto& [key, value] : *stateMatch) map.AsMap()->Set(Value::Text(key), value);
  std::string out;
  // Whatever was written to `out` before a failure is dropped.
  if (common::stringutil::AppendJSON(map, &out)) return std::string();
  return out;
}

}  // namespace

std::shared_ptr<Rule> Rule::CopyAs(std::string newName) const {
  auto copy = std::make_shared<Rule>(*this);
  copy->Name = std::move(newName);
  return copy;
}

std::string Rule::String() const {
  // An absent scope prints like an empty list, although the rule index refuses the first and
  // accepts the second.
  static const std::vector<std::string> kNoScope;
  return Format("Rule:%s [%s] (Priority:%v Kind:%v Scope:%v StateMatch:%s Suppress:%v)", Name,
                Trim(Desc), Priority, ListText(KindMatch), ListText(ScopeMatch.value_or(kNoScope)),
                StateMatchJSON(StateMatch), ListText(SuppressionList));
}

void SortRuleSlice(RuleSlice& rules) {
  std::sort(rules.begin(), rules.end(),
            [](const RulePtr& a, const RulePtr& b) { return a->Priority < b->Priority; });
}

}  // namespace ovra::engine
