// Small builders shared by the engine tests.
#ifndef OVRA_TESTS_ENGINE_TEST_UTIL_H_
#define OVRA_TESTS_ENGINE_TEST_UTIL_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event.h"
#include "engine/rule.h"
#include "engine/util.h"
#include "value/value.h"

namespace ovra::engine::testing {

inline std::shared_ptr<Rule> MakeRule(std::string name, std::vector<std::string> kinds,
                                      std::optional<StateMatchMap> state = std::nullopt,
                                      int64_t priority = 0) {
  auto rule = std::make_shared<Rule>();
  rule->Name = std::move(name);
  rule->KindMatch = std::move(kinds);
  rule->ScopeMatch = std::vector<std::string>{};
  rule->StateMatch = std::move(state);
  rule->Priority = priority;
  return rule;
}

// A state map from text keys.
inline MapPtr MakeState(std::vector<std::pair<std::string, Value>> entries) {
  auto map = std::make_shared<Map>();
  for (auto& [k, v] : entries) map->Set(Value::Text(k), std::move(v));
  return map;
}

inline EventPtr MakeEvent(std::string name, const std::string& kind, MapPtr state = nullptr) {
  return NewEvent(std::move(name), SplitDots(kind), std::move(state));
}

inline std::vector<std::string> Names(const RuleSlice& rules) {
  std::vector<std::string> names;
  for (const auto& r : rules) names.push_back(r->Name);
  return names;
}

}  // namespace ovra::engine::testing

#endif  // OVRA_TESTS_ENGINE_TEST_UTIL_H_
