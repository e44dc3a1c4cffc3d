// Small builders shared by the engine tests.
#ifndef OVRA_TESTS_ENGINE_TEST_UTIL_H_
#define OVRA_TESTS_ENGINE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event.h"
#include "engine/monitor.h"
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

// The event path of a finished monitor; a failing query fails the test.
inline std::vector<EventPtr> PathOf(const Monitor& m) {
  std::vector<EventPtr> path;
  Error err = m.EventPath(&path);
  EXPECT_FALSE(err) << err->Text();
  return path;
}

// The errors of a finished cascade; a failing query fails the test.
inline std::vector<TaskErrorPtr> AllErrorsOf(const RootMonitor& root) {
  std::vector<TaskErrorPtr> errors;
  Error err = root.AllErrors(&errors);
  EXPECT_FALSE(err) << err->Text();
  return errors;
}

// The errors of a finished monitor's event; a failing query fails the test.
inline TaskErrorPtr ErrorsOf(const Monitor& m) {
  TaskErrorPtr errors;
  Error err = m.Errors(&errors);
  EXPECT_FALSE(err) << err->Text();
  return errors;
}

}  // namespace ovra::engine::testing

#endif  // OVRA_TESTS_ENGINE_TEST_UTIL_H_
