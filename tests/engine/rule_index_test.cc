/*
 * Checks how a rule index files rules by kind pattern and state condition, and which rules it
 * returns for an event. Most tests add rules, build an event and compare the names from Match, in
 * order, with the expected ones; IsTriggering is checked as the cheaper question that looks at the
 * kind alone. The dump tests compare the text form of the index and so pin down its tree of kind
 * nodes and leaves, including the bit masks that stand for rules in a state leaf. Changing the
 * order of node creation or the dump format breaks those tests even when matching still works.
 */
#include "engine/rule_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/state_regex.h"
#include "test_util.h"

namespace ovra::engine {
namespace {

using testing::MakeEvent;
using testing::MakeRule;
using testing::MakeState;
using testing::Names;
using Strings = std::vector<std::string>;

struct KindCase {
  const char* pattern;
  const char* kind;
  bool matches;
};

TEST(RuleIndex, KindPatterns) {
  // A star stands for exactly one component: core.* fits core.x but neither core nor core.x.y. Two
  // dots in a row make an empty component, which is compared literally, so a..b does not fit
  // a.x.b.
  const KindCase cases[] = {
      {"*", "a", true},           {"*", "a.b", false},           {"core.*", "core.x", true},
      {"core.*", "core", false},  {"core.*", "core.x.y", false}, {"*.*", "a.b", true},
      {"*.*", "a", false},        {"*.*", "a.b.c", false},       {"a.*.c", "a.zz.c", true},
      {"a.*.c", "a.zz.d", false}, {"a..b", "a..b", true},        {"a..b", "a.x.b", false},
      {"core", "core", true},     {"core", "cor", false},
  };
  for (const KindCase& c : cases) {
    // A fresh index for each case is needed because the rule name is reused, and a second rule
    // called r would be refused.
    auto index = NewRuleIndex();
    ASSERT_FALSE(index->AddRule(MakeRule("r", {c.pattern})));
    auto e = MakeEvent("e", c.kind);
    EXPECT_EQ(index->IsTriggering(*e), c.matches) << c.pattern << " vs " << c.kind;
    EXPECT_EQ(index->Match(*e).size(), c.matches ? 1u : 0u) << c.pattern << " vs " << c.kind;
  }
}

TEST(RuleIndex, WildcardRulesComeFirstAndDuplicatesStay) {
  auto index = NewRuleIndex();
  ASSERT_FALSE(index->AddRule(MakeRule("plain", {"a"})));
  ASSERT_FALSE(index->AddRule(MakeRule("star", {"*"})));
  // "star" was added after "plain" and still comes first, so wildcard branches are followed before
  // the literal one.
  EXPECT_EQ(Names(index->Match(*MakeEvent("e", "a"))), (Strings{"star", "plain"}));

  ASSERT_FALSE(index->AddRule(MakeRule("twice", {"core.*", "core.x"})));
  // The kind core.x fits both patterns of the same rule, which is therefore returned once per
  // pattern; core.y fits only core.* and gives it once.
  EXPECT_EQ(Names(index->Match(*MakeEvent("e", "core.x"))), (Strings{"twice", "twice"}));
  EXPECT_EQ(Names(index->Match(*MakeEvent("e", "core.y"))), (Strings{"twice"}));

  // MatchRules gives the very rules Match gives, in the same order, and
  // replaces what a reused list held.
  // It tells whether the result holds for the kind alone: not once a rule
  // with state conditions fits the kind, even when it does not match.
  ASSERT_FALSE(index->AddRule(MakeRule("bystate", {"core.y"}, StateMatchMap{{"x", Value()}})));
  const struct {
    const char* kind;
    bool byKindAlone;
  } cases[] = {{"a", true}, {"core.x", true}, {"core.y", false}, {"none", true}};
  // The list starts with three entries and is reused across the cases. As "a" yields two rules and
  // "none" yields none, leftovers would show up in the size check before a null pointer is
  // followed.
  std::vector<const RulePtr*> found = {nullptr, nullptr, nullptr};
  for (const auto& c : cases) {
    auto e = MakeEvent("e", c.kind);
    RuleSlice expected = index->Match(*e);
    EXPECT_EQ(index->MatchRules(*e, &found), c.byKindAlone) << c.kind;
    ASSERT_EQ(found.size(), expected.size()) << c.kind;
    for (size_t i = 0; i < found.size(); ++i) {
      // MatchRules hands out pointers to rule pointers, so they are followed once here to compare
      // the rules themselves.
      EXPECT_EQ(*found[i], expected[i]) << c.kind << " " << i;
    }
  }
}

TEST(RuleIndex, AddRuleErrors) {
  auto index = NewRuleIndex();
  ASSERT_FALSE(index->AddRule(MakeRule("r1", {"a"})));
  // The name alone makes it a duplicate; the different kind "b" does not help.
  Error err = index->AddRule(MakeRule("r1", {"b"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Cannot add rule r1 twice");

  err = index->AddRule(MakeRule("nokind", {}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Cannot add rule without a kind match: nokind");

  auto noScope = MakeRule("noscope", {"a"});
  // An absent scope match is refused, while the empty list set further down is accepted, so the
  // two must not be treated alike.
  noScope->ScopeMatch.reset();
  err = index->AddRule(noScope);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Cannot add rule without a scope match: noscope");

  // Refused rules are not recorded, so a corrected one can be added.
  EXPECT_EQ(index->Rules().size(), 1u);
  noScope->ScopeMatch = Strings{};
  EXPECT_FALSE(index->AddRule(noScope));
  EXPECT_EQ(index->Rules().size(), 2u);
  EXPECT_EQ(Names(index->Match(*MakeEvent("e", "a"))), (Strings{"r1", "noscope"}));
}

TEST(RuleIndex, KindPatternDepthIsLimited) {
  auto index = NewRuleIndex();
  std::string deep = "a";
  // Counting starts at 1 because "a" is already the first component, so the result has exactly
  // kMaxKindDepth of them.
  for (size_t i = 1; i < kMaxKindDepth; ++i) deep += ".a";
  ASSERT_FALSE(index->AddRule(MakeRule("ok", {deep})));
  EXPECT_TRUE(index->IsTriggering(*MakeEvent("e", deep)));
  std::string tooDeep = deep + ".a";
  // The valid pattern "x" comes first on purpose: all patterns have to be checked before any is
  // filed, or "x" would stay behind in the index.
  Error err = index->AddRule(MakeRule("deep", {"x", tooDeep}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Cannot add rule deep: kind pattern \"" + tooDeep + "\" has more than " +
                             std::to_string(kMaxKindDepth) + " components");
  EXPECT_FALSE(index->IsTriggering(*MakeEvent("e", "x")));  // nothing of it was filed
  // Events of any depth are fine: matching stops where the trie ends.
  EXPECT_FALSE(index->IsTriggering(*MakeEvent("e", tooDeep + tooDeep)));
}

// Ids come from a process-wide counter; a fresh index takes consecutive ids.
uint64_t FirstId(const std::string& dump) {
  unsigned long long id = 0;
  size_t open = dump.find('(');
  EXPECT_NE(open, std::string::npos);
  // The expectation above does not end the function. If no parenthesis was found, npos + 1 wraps
  // to 0, the scan reads from the start of the dump, and id stays 0 unless a number stands there.
  std::sscanf(dump.c_str() + open + 1, "%llu", &id);
  return id;
}

TEST(RuleIndex, DumpOfPlainRule) {
  auto index = NewRuleIndex();
  auto r1 = MakeRule("r1", {"core.main"});
  ASSERT_FALSE(index->AddRule(r1));
  std::string dump = index->String();
  uint64_t root = FirstId(dump);
  // A line shows the id of the node that holds the branch, not of the one it leads to. So "core"
  // carries the root's id, "main" the next node's, and the leaf the third.
  std::string expect = "core - RuleIndexKind (" + std::to_string(root) + ")\n" +
                       "  main - RuleIndexKind (" + std::to_string(root + 1) + ")\n" +
                       "    RuleIndexAll (" + std::to_string(root + 2) + ")\n" + "      " +
                       r1->String() + "\n";
  EXPECT_EQ(dump, expect);
}

TEST(RuleIndex, DumpOfStateLeaf) {
  auto index = NewRuleIndex();
  Result re = StateRegex::New("a+");
  ASSERT_FALSE(re.error);
  ASSERT_FALSE(index->AddRule(
      MakeRule("s1", {"k"}, StateMatchMap{{"x", Value::Number(1)}, {"y", Value()}})));
  ASSERT_FALSE(index->AddRule(MakeRule("s2", {"k"}, StateMatchMap{{"x", re.value}})));
  ASSERT_FALSE(index->AddRule(MakeRule("s3", {"k"}, StateMatchMap{{"x", Value::Text("b")}})));
  ASSERT_FALSE(index->AddRule(MakeRule("s4", {"k"}, StateMatchMap{{"x", Value::Number(1)}})));
  ASSERT_FALSE(index->AddRule(MakeRule("any", {"*"})));
  std::string dump = index->String();
  uint64_t root = FirstId(dump);
  // Both top lines carry the root's id, since "*" and "k" are branches of the same node. The
  // leaves are numbered by creation: the one under "k" came with s1, the one under "*" only with
  // the last rule, though it is printed first. In the masks, s1 to s4 are bits 0 to 3. For x, the
  // value 1 belongs to s1 and s4, 1 + 8 = 9, and "b" to s3, 4. The star mask holds rules that need
  // no exact value: s2 with its regex for x, and s1 with its null condition for y.
  std::string expect = "* - RuleIndexKind (" + std::to_string(root) + ")\n" + "  RuleIndexAll (" +
                       std::to_string(root + 2) + ")\n" + "    " +
                       index->Rules().at("any")->String() + "\n" + "k - RuleIndexKind (" +
                       std::to_string(root) + ")\n" + "  RuleIndexState (" +
                       std::to_string(root + 1) + ") [s1 s2 s3 s4 ]\n" +
                       "    x - 0000000F *:00000002 [1:00000009 b:00000004 ] [00000002:a+ ]\n" +
                       "    y - 00000001 *:00000001 [] []\n";
  EXPECT_EQ(dump, expect);
}

struct StateCase {
  const char* name;
  StateMatchMap condition;
  MapPtr state;
  bool matches;
};

// Drops the error from New, so it is meant for patterns that are known to compile.
Value Regex(const char* pattern) { return StateRegex::New(pattern).value; }

TEST(RuleIndex, StateConditions) {
  auto list12 = Value::NewList({Value::Number(1), Value::Number(2)});
  // Has the number 1 as its key, to show that a condition on the text key "1" does not find it.
  auto numberKeyed = std::make_shared<Map>();
  numberKeyed->Set(Value::Number(1), Value::Text("v"));
  // A null condition asks only that the key exists, so a null value satisfies it but a missing key
  // does not. A regex is tried against the text of the value, whatever its type: 1.5 fits ^1\.5$
  // and null fits nil. Exact values must agree in type and content, and a NaN equals nothing, not
  // even another NaN.
  const StateCase cases[] = {
      {"NullAcceptsAny", {{"x", Value()}}, MakeState({{"x", Value::Text("q")}}), true},
      {"NullAcceptsNull", {{"x", Value()}}, MakeState({{"x", Value()}}), true},
      {"NullNeedsKey", {{"x", Value()}}, MakeState({{"y", Value()}}), false},
      {"NoState", {{"x", Value()}}, nullptr, false},
      {"ExactNumber", {{"x", Value::Number(1)}}, MakeState({{"x", Value::Number(1)}}), true},
      {"NumberIsNotText", {{"x", Value::Number(1)}}, MakeState({{"x", Value::Text("1")}}), false},
      {"OtherNumber", {{"x", Value::Number(1)}}, MakeState({{"x", Value::Number(2)}}), false},
      {"NullStateVsExact", {{"x", Value::Number(1)}}, MakeState({{"x", Value()}}), false},
      {"NumberKeyIsNotTextKey", {{"1", Value()}}, numberKeyed, false},
      {"RegexOnText", {{"x", Regex("^ab")}}, MakeState({{"x", Value::Text("abc")}}), true},
      {"RegexUnanchored", {{"x", Regex("b+")}}, MakeState({{"x", Value::Text("abbc")}}), true},
      {"RegexMiss", {{"x", Regex("^b")}}, MakeState({{"x", Value::Text("abc")}}), false},
      {"RegexOnNumberText",
       {{"x", Regex("^1\\.5$")}},
       MakeState({{"x", Value::Number(1.5)}}),
       true},
      {"RegexOnNull", {{"x", Regex("nil")}}, MakeState({{"x", Value()}}), true},
      {"AllKeysNeeded",
       {{"x", Value::Number(1)}, {"y", Value::Text("b")}},
       MakeState({{"x", Value::Number(1)}, {"y", Value::Text("c")}}),
       false},
      {"AllKeysHold",
       {{"x", Value::Number(1)}, {"y", Value::Text("b")}},
       MakeState({{"x", Value::Number(1)}, {"y", Value::Text("b")}}),
       true},
      {"EmptyConditionAnyState", {}, nullptr, true},
      {"ListStateVsExact", {{"x", Value::Number(1)}}, MakeState({{"x", list12}}), false},
      {"ListConditionByContent",
       {{"x", Value::NewList({Value::Number(1), Value::Number(2)})}},
       MakeState({{"x", list12}}),
       true},
      {"NaNNeverEqual",
       {{"x", Value::Number(std::nan(""))}},
       MakeState({{"x", Value::Number(std::nan(""))}}),
       false},
  };
  for (const StateCase& c : cases) {
    auto index = NewRuleIndex();
    ASSERT_FALSE(index->AddRule(MakeRule("r", {"k.e"}, c.condition)));
    auto e = MakeEvent("e", "k.e", c.state);
    // Holds in the failing cases too, even without a state, so a true answer here does not promise
    // that Match returns a rule.
    EXPECT_TRUE(index->IsTriggering(*e)) << c.name;  // kind only
    EXPECT_EQ(index->Match(*e).size(), c.matches ? 1u : 0u) << c.name;
  }
}

TEST(RuleIndex, StateLeafMasksAcrossKeys) {
  auto index = NewRuleIndex();
  // The four rules share a leaf but not their keys. A key may rule out only the rules that name
  // it: with x = 2 and y present, a drops out, while c, which ignores x, and d, which has no
  // condition, remain. With x = 3, a and b fail on the value and c on the missing y.
  ASSERT_FALSE(index->AddRule(MakeRule("a", {"k"}, StateMatchMap{{"x", Value::Number(1)}})));
  ASSERT_FALSE(index->AddRule(MakeRule("b", {"k"}, StateMatchMap{{"x", Value::Number(2)}})));
  ASSERT_FALSE(index->AddRule(MakeRule("c", {"k"}, StateMatchMap{{"y", Value()}})));
  ASSERT_FALSE(index->AddRule(MakeRule("d", {"k"}, StateMatchMap{})));
  auto match = [&](MapPtr state) { return Names(index->Match(*MakeEvent("e", "k", state))); };
  EXPECT_EQ(match(MakeState({{"x", Value::Number(1)}})), (Strings{"a", "d"}));
  EXPECT_EQ(match(MakeState({{"x", Value::Number(2)}, {"y", Value()}})), (Strings{"b", "c", "d"}));
  EXPECT_EQ(match(MakeState({{"x", Value::Number(3)}})), (Strings{"d"}));
  EXPECT_EQ(match(nullptr), (Strings{"d"}));
}

TEST(RuleIndex, SixtyFourAndMoreStateRules) {
  auto index = NewRuleIndex();
  for (int i = 0; i < 130; ++i) {
    ASSERT_FALSE(index->AddRule(
        MakeRule("r" + std::to_string(i), {"k"}, StateMatchMap{{"x", Value::Number(i)}})));
  }
  // The numbers lie on both sides of 64 and 128, where one 64-bit mask is full and the next leaf
  // has to take over, plus the first and last rule.
  for (int i : {0, 1, 62, 63, 64, 65, 127, 128, 129}) {
    auto e = MakeEvent("e", "k", MakeState({{"x", Value::Number(i)}}));
    EXPECT_EQ(Names(index->Match(*e)), (Strings{"r" + std::to_string(i)})) << i;
  }
  // A condition every rule shares comes back for all of them, in order.
  auto shared = NewRuleIndex();
  for (int i = 0; i < 70; ++i) {
    ASSERT_FALSE(
        shared->AddRule(MakeRule("r" + std::to_string(i), {"k"}, StateMatchMap{{"x", Value()}})));
  }
  // The result has to join the matches of more than one leaf without losing the order in which the
  // rules were added.
  RuleSlice all = shared->Match(*MakeEvent("e", "k", MakeState({{"x", Value::Number(0)}})));
  ASSERT_EQ(all.size(), 70u);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(all[i]->Name, "r" + std::to_string(i));
  // The full leaf and the next one both show up in the dump.
  std::string dump = shared->String();
  // The first leaf must be printed with its id right after the name. If no leaf were printed, both
  // searches would give npos and agree, but the next check would then fail.
  EXPECT_EQ(dump.find("RuleIndexState"), dump.find("RuleIndexState (")) << dump;
  EXPECT_NE(dump.find("RuleIndexState", dump.find("RuleIndexState") + 1), std::string::npos);
}

TEST(RuleIndex, Bit63Matches) {
  auto index = NewRuleIndex();
  // These 63 rules take bits 0 to 62, so "last" lands on bit 63, the top bit of the mask, which a
  // narrower or signed shift could lose.
  for (int i = 0; i < 63; ++i) {
    ASSERT_FALSE(index->AddRule(
        MakeRule("f" + std::to_string(i), {"k"}, StateMatchMap{{"x", Value::Text("no")}})));
  }
  ASSERT_FALSE(index->AddRule(MakeRule("last", {"k"}, StateMatchMap{{"x", Regex("yes")}})));
  auto e = MakeEvent("e", "k", MakeState({{"x", Value::Text("yes!")}}));
  EXPECT_EQ(Names(index->Match(*e)), (Strings{"last"}));
  // Bit 63 on its own is an 8 followed by fifteen zeros in hex, and those digits contain the text
  // searched for.
  EXPECT_NE(index->String().find("80000000"), std::string::npos);
}

}  // namespace
}  // namespace ovra::engine
