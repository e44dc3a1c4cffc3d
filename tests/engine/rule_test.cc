/*
 * Pins down the exact text forms of events and rules, and how rules are copied, ordered by
 * priority and given regular expressions as state conditions. Events and rules are built in memory
 * and inspected directly, so no processor runs and no rule action is called. The expected strings
 * are compared almost entirely character by character, which makes a change in spacing or field
 * order fail here.
 */
#include "engine/rule.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/event.h"
#include "engine/state_regex.h"
#include "test_util.h"

namespace ovra::engine {
namespace {

using testing::MakeRule;
using testing::MakeState;

TEST(Event, Accessors) {
  auto state = MakeState({{"x", Value::Number(1)}});
  EventPtr e = NewEvent("foo", {"core", "main"}, state);
  EXPECT_EQ(e->Name(), "foo");
  EXPECT_EQ(e->Kind(), (std::vector<std::string>{"core", "main"}));
  // Compares pointers, so the event must hand back the same map it was given, not an equal copy.
  EXPECT_EQ(e->State(), state);
  EXPECT_EQ(e->KindString(), "core.main");
}

TEST(Event, String) {
  EXPECT_EQ(NewEvent("foo", {"core", "main"}, std::make_shared<Map>())->String(),
            "Event: foo core.main {}");
  EXPECT_EQ(NewEvent("foo", {"a"}, MakeState({{"x", Value::Text("a<b")}}))->String(),
            "Event: foo a {\"x\":\"a\\u003cb\"}");
  // A missing state prints null, unlike the empty map above, which prints {}.
  EXPECT_EQ(NewEvent("foo", {"a"}, nullptr)->String(), "Event: foo a null");
}

TEST(Rule, String) {
  auto r = MakeRule("r1", {"core.main", "x.*"});
  // The blanks and the newline around the description are trimmed in the text form.
  r->Desc = "  does things \n";
  r->Priority = 3;
  r->ScopeMatch = std::vector<std::string>{"db.read"};
  r->SuppressionList = {"a", "b"};
  EXPECT_EQ(r->String(),
            "Rule:r1 [does things] (Priority:3 Kind:[core.main x.*] Scope:[db.read] "
            "StateMatch:null Suppress:[a b])");

  Result re = StateRegex::New("a+");
  ASSERT_FALSE(re.error);
  // The conditions print in key order, n, x, y, not in the order written here, and a regular
  // expression prints as its pattern.
  r->StateMatch = StateMatchMap{{"y", Value::Number(1.5)}, {"x", re.value}, {"n", Value()}};
  EXPECT_EQ(r->String(),
            "Rule:r1 [does things] (Priority:3 Kind:[core.main x.*] Scope:[db.read] "
            "StateMatch:{\"n\":null,\"x\":\"a+\",\"y\":1.5} Suppress:[a b])");

  // A condition that JSON cannot hold leaves the text empty.
  r->StateMatch = StateMatchMap{{"x", Value::Number(std::nan(""))}};
  EXPECT_NE(r->String().find("StateMatch: Suppress:"), std::string::npos) << r->String();
}

TEST(Rule, CopyAsDiffersOnlyInName) {
  auto r = MakeRule("r1", {"core.*"}, StateMatchMap{{"x", Value()}}, 4);
  r->Desc = "d";
  r->SuppressionList = {"r2"};
  // The use count shows who holds the counter: this variable, the original's action and the copy's
  // action make 3.
  auto counter = std::make_shared<int>(0);
  r->Action = [counter](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
    ++*counter;
    return nullptr;
  };
  auto copy = r->CopyAs("r9");
  EXPECT_EQ(copy->Name, "r9");
  EXPECT_EQ(r->Name, "r1");
  EXPECT_EQ(copy->Desc, r->Desc);
  EXPECT_EQ(copy->KindMatch, r->KindMatch);
  EXPECT_EQ(copy->ScopeMatch, r->ScopeMatch);
  // Must stop the test when empty, since the next check dereferences the optional.
  ASSERT_TRUE(copy->StateMatch.has_value());
  EXPECT_EQ(copy->StateMatch->size(), 1u);
  EXPECT_EQ(copy->Priority, 4);
  EXPECT_EQ(copy->SuppressionList, r->SuppressionList);
  // The same function: the copy shares the original's captured state.
  EXPECT_EQ(counter.use_count(), 3);
  EXPECT_EQ(copy->String().substr(7), r->String().substr(7));  // after "Rule:rN"
}

TEST(Rule, SortRuleSliceByPriority) {
  // Smaller numbers sort first, so priorities 5, 0, 2 for c, a, b give a, b, c.
  RuleSlice rules = {MakeRule("c", {"a"}, std::nullopt, 5), MakeRule("a", {"a"}, std::nullopt, 0),
                     MakeRule("b", {"a"}, std::nullopt, 2)};
  SortRuleSlice(rules);
  EXPECT_EQ(testing::Names(rules), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(StateRegex, CompileAndSearch) {
  Result ok = StateRegex::New("b+c");
  ASSERT_FALSE(ok.error);
  const StateRegex* re = ok.value.As<StateRegex>();
  ASSERT_NE(re, nullptr);
  EXPECT_TRUE(re->Search("abbbcd"));  // unanchored
  EXPECT_FALSE(re->Search("ac"));
  EXPECT_EQ(ok.value.String(), "b+c");

  Result bad = StateRegex::New("a(");
  ASSERT_TRUE(bad.error);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the wording after the colon open.
  EXPECT_EQ(bad.error->Text().rfind("Invalid regular expression \"a(\": ", 0), 0u)
      << bad.error->Text();
}

}  // namespace
}  // namespace ovra::engine
