// Sinks and the event functions where a console transcript cannot show the
// result: the rule a declaration files, several workers, and run scopes
// that must not outlive their run.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/processor.h"
#include "engine/rule.h"
#include "program_fixture.h"
#include "scope/varsscope.h"
#include "util/runtime_error.h"

namespace ovra::interpreter {
namespace {

using testing::Program;

engine::RulePtr RuleNamed(Program& p, const std::string& name) {
  auto rules = p.erp().Processor->Rules();
  auto it = rules.find(name);
  return it == rules.end() ? nullptr : it->second;
}

TEST(SinkRuleTest, ClausesFillTheRule) {
  Program p;
  Result r = p.Run(
      "/*  Handles writes\n  */ sink w kindmatch [1, 'a.*'], scopematch ['db.write'], "
      "statematch {1: 'x', 'y': null}, priority 1.9, suppresses ['other', 2] { }");
  ASSERT_FALSE(r.error) << r.error->Text();
  engine::RulePtr rule = RuleNamed(p, "w");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->Desc, "Handles writes");
  EXPECT_EQ(rule->KindMatch, (std::vector<std::string>{"1", "a.*"}));
  ASSERT_TRUE(rule->ScopeMatch.has_value());
  EXPECT_EQ(*rule->ScopeMatch, std::vector<std::string>{"db.write"});
  ASSERT_TRUE(rule->StateMatch.has_value());
  ASSERT_EQ(rule->StateMatch->size(), 2u);
  EXPECT_TRUE(rule->StateMatch->at("1").Equals(Value::Text("x")));
  EXPECT_TRUE(rule->StateMatch->at("y").IsNull());
  EXPECT_EQ(rule->Priority, 1);
  EXPECT_EQ(rule->SuppressionList, (std::vector<std::string>{"other", "2"}));
  EXPECT_TRUE(rule->Action);
}

TEST(SinkRuleTest, MissingClausesGiveTheDefaults) {
  Program p;
  ASSERT_FALSE(p.Run("sink bare kindmatch ['k'], suppresses [] { }").error);
  engine::RulePtr rule = RuleNamed(p, "bare");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->Desc, "");
  ASSERT_TRUE(rule->ScopeMatch.has_value());
  EXPECT_TRUE(rule->ScopeMatch->empty());
  EXPECT_FALSE(rule->StateMatch.has_value());
  EXPECT_EQ(rule->Priority, 0);
  EXPECT_TRUE(rule->SuppressionList.empty());
}

TEST(SinkRuleTest, PriorityIsRoundedDown) {
  struct Case {
    const char* priority;
    int64_t want;
  };
  const Case cases[] = {{"1.9", 1}, {"-1.5", -2}, {"3", 3}, {"0.2", 0}, {"-0.5", -1}};
  for (const Case& c : cases) {
    Program p;
    ASSERT_FALSE(p.Run(std::string("n := ") + c.priority).error);
    ASSERT_FALSE(p.Run("sink s kindmatch ['k'], priority n { }").error) << c.priority;
    engine::RulePtr rule = RuleNamed(p, "s");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->Priority, c.want) << c.priority;
  }
}

TEST(SinkRuleTest, AFailingClauseFilesNoRule) {
  Program p;
  Result r = p.Run("sink s kindmatch ['k'], priority undefinedFn() { }");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(RuleNamed(p, "s"), nullptr);
}

// Block scopes inside a sink body hang below the run's scope, which nobody
// lists; the run must drop them when it ends (the leak checker of the
// sanitizer build sees the cycle otherwise). Variables of those blocks must
// be gone after the run.
TEST(SinkRunTest, BlockScopesOfARunAreReleased) {
  Program p;
  ASSERT_FALSE(p.Run("n := 0").error);
  ASSERT_FALSE(p.Run("sink s kindmatch ['k'] { if true { inside := 1 ; n := n + 1 } }").error);
  for (int i = 0; i < 50; ++i) {
    Result r = p.Run("addEventAndWait('e', 'k', {})");
    ASSERT_FALSE(r.error) << r.error->Text();
    ASSERT_EQ(r.value.String(), "[]");
  }
  EXPECT_EQ(p.Var("n").String(), "50");
  EXPECT_TRUE(p.Var("inside").IsNull());
}

// A sink declared inside a function run keeps that run's scope: the event
// still reads the function's variables after the function has returned.
TEST(SinkRunTest, DeclaringScopeOutlivesItsRun) {
  Program p;
  ASSERT_FALSE(p.Run("got := null").error);
  ASSERT_FALSE(p.Run("func declare(v) { sink s kindmatch ['k'] { got := v } }").error);
  ASSERT_FALSE(p.Run("declare('kept')").error);
  Result r = p.Run("addEventAndWait('e', 'k', {})");
  ASSERT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(p.Var("got").String(), "kept");
}

// What the processor gets back from a failed run: a runtime error with
// detail whose environment is the run's own scope below the declaring one.
TEST(SinkRunTest, FailuresComeBackWithTheRunScope) {
  struct Case {
    const char* body;
    const char* kind;  // the error kind's text; empty: no error
    const char* data;
  };
  const Case cases[] = {
      {"raise('MyError', 'x', 42)", "MyError", "42"},
      {"1 + null", "Operand is not a number", "<nil>"},
      {"return 5", "", ""},
      {"n := 1", "", ""},
  };
  for (const Case& c : cases) {
    Program p;
    ASSERT_FALSE(p.Run(std::string("sink s kindmatch ['k'] { ") + c.body + " }").error) << c.body;
    engine::RulePtr rule = RuleNamed(p, "s");
    ASSERT_NE(rule, nullptr);
    engine::Processor& proc = *p.erp().Processor;
    engine::MonitorPtr monitor = proc.NewRootMonitor(nullptr, nullptr);
    auto state = std::make_shared<Map>();
    Error err = rule->Action(proc, monitor, engine::NewEvent("e", {"k"}, state));
    if (*c.kind == '\0') {
      EXPECT_FALSE(err) << c.body << ": " << err->Text();
      continue;
    }
    auto* rt = dynamic_cast<const util::RuntimeErrorWithDetail*>(err.get());
    ASSERT_NE(rt, nullptr) << c.body;
    EXPECT_EQ(rt->Type()->Text(), c.kind);
    EXPECT_EQ(rt->Data().String(), c.data);
    auto* env = dynamic_cast<scope::varsScope*>(rt->Environment().get());
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->Name(), "sink: s");
    EXPECT_EQ(env->Parent().get(), &p.global());
    EXPECT_EQ(env->GetValue("event.name").value.String(), "e");
  }
}

class SeveralWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { config::Set(config::kWorkerCount, Value::Integer(4)); }
  void TearDown() override { config::Reset(); }
};

// `count` statements "addEvent(<name>, <kind>, {'i': <n>})", n from 0, for
// one sink body. Written out rather than looped: a loop body runs with an
// instance state of its own, which does not carry the sink's monitor.
std::string AddEvents(int count, const std::string& name, const std::string& kind) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += " ; ";
    out += "addEvent('" + name + "', '" + kind + "', {'i': " + std::to_string(i) + "})";
  }
  return out;
}

// With four workers a cascade's follow-up events run on several threads at
// once; addEventAndWait returns only when all of them have finished and
// reports every failing one.
TEST_F(SeveralWorkersTest, WaitCoversTheWholeCascade) {
  Program p;
  ASSERT_EQ(p.erp().Processor->Workers(), 4);
  ASSERT_FALSE(p.Run("hits := []").error);
  ASSERT_FALSE(
      p.Run("sink fan kindmatch ['w.start'] { " + AddEvents(40, "job", "w.job") + " }").error);
  ASSERT_FALSE(
      p.Run("sink work kindmatch ['w.job'] { add(hits, event.state.i) ; if event.state.i % 10 "
            "== 0 { raise('JobError', 'bad job', event.state.i) } }")
          .error);
  for (int round = 1; round <= 3; ++round) {
    Result r = p.Run("addEventAndWait('start', 'w.start', {})");
    ASSERT_FALSE(r.error) << r.error->Text();
    ASSERT_TRUE(r.value.IsList());
    std::vector<Value> errors = r.value.AsList()->Snapshot();
    ASSERT_EQ(errors.size(), 4u);
    std::vector<std::string> data;
    for (const Value& e : errors) {
      Value byRule;
      ASSERT_TRUE(e.AsMap()->Get(Value::Text("errors"), &byRule));
      Value work;
      ASSERT_TRUE(byRule.AsMap()->Get(Value::Text("work"), &work));
      Value d;
      ASSERT_TRUE(work.AsMap()->Get(Value::Text("data"), &d));
      data.push_back(d.String());
    }
    // Ascending monitor ids: the order in which the jobs were added.
    EXPECT_EQ(data, (std::vector<std::string>{"0", "10", "20", "30"}));
    EXPECT_EQ(p.Text("len(hits)"), std::to_string(40 * round));
  }
}

// Sinks that wait for cascades of their own on every worker at once must not
// stall the processor, and the outer wait covers all of them.
TEST_F(SeveralWorkersTest, WaitingSinksDoNotStall) {
  Program p;
  ASSERT_FALSE(p.Run("done := []").error);
  ASSERT_FALSE(
      p.Run("sink outer kindmatch ['o.x'] { " + AddEvents(8, "mid", "o.mid") + " }").error);
  ASSERT_FALSE(
      p.Run("sink mid kindmatch ['o.mid'] { r := addEventAndWait('in', 'o.in', {}) ; add(done, "
            "len(r)) }")
          .error);
  ASSERT_FALSE(p.Run("sink inner kindmatch ['o.in'] { raise('E', 'x') }").error);
  Result r = p.Run("addEventAndWait('start', 'o.x', {})");
  ASSERT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(r.value.String(), "[]");
  EXPECT_EQ(p.Text("done"), "[1 1 1 1 1 1 1 1]");
}

}  // namespace
}  // namespace ovra::interpreter
