/*
 * Checks the processor from the adding of an event to the end of its cascade. An added event is
 * matched against the rules; if none fits, its monitor is skipped, otherwise worker threads run
 * the matching actions in priority order, and these may add further events through child monitors.
 * Tests mostly add rules while the processor is stopped, call Start, add events, and call Finish
 * before reading results that workers wrote. Several also check that the pump, the task queue and
 * the monitors hold nothing afterwards.
 */
#include "engine/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/task_queue.h"
#include "test_util.h"

namespace ovra::engine {
namespace {

using testing::AllErrorsOf;
using testing::MakeEvent;
using testing::MakeRule;
using Strings = std::vector<std::string>;

// Records the order in which actions ran.
class Recorder {
 public:
  // The returned action keeps a pointer to this recorder, so the recorder must outlive every run
  // of the action; tests declare it before the processor. The given result is returned on each
  // run, and null means success.
  RuleAction Action(const std::string& name, Error result = nullptr) {
    return [this, name, result](Processor&, const MonitorPtr&, const EventPtr&) {
      std::lock_guard<std::mutex> l(mu_);
      ran_.push_back(name);
      return result;
    };
  }
  // Returns a copy made under the lock, so a test can look at the list while workers still append
  // to it.
  Strings Ran() {
    std::lock_guard<std::mutex> l(mu_);
    return ran_;
  }

 private:
  std::mutex mu_;
  Strings ran_;
};

// Makes a rule without state conditions. A lower priority number runs earlier among the rules that
// fit the same event.
std::shared_ptr<Rule> RuleWith(std::string name, std::vector<std::string> kinds, RuleAction action,
                               int64_t priority = 0) {
  auto r = MakeRule(std::move(name), std::move(kinds), std::nullopt, priority);
  r->Action = std::move(action);
  return r;
}

TEST(Processor, StoppedRefusals) {
  auto p = NewProcessor(2);
  EXPECT_TRUE(p->Stopped());
  EXPECT_EQ(p->Status(), "Stopped");
  // A refused event is reported in the result's error with a null monitor. A null monitor alone is
  // no failure: an event that fits no rule gives one too.
  AddEventResult r = p->AddEvent(MakeEvent("e", "a"), nullptr);
  EXPECT_EQ(r.monitor, nullptr);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "Cannot add event if the processor is not running");

  p->Start();
  EXPECT_EQ(p->Status(), "Running");
  // Rules are fixed while the processor runs, so both adding and resetting are refused until
  // Finish or Stop has been called.
  Error err = p->AddRule(MakeRule("r", {"a"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Cannot add rule if the processor has not stopped");
  err = p->Reset();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Cannot reset processor if it has not stopped");

  p->Finish();
  EXPECT_TRUE(p->Stopped());
  EXPECT_FALSE(p->AddRule(MakeRule("r", {"a"})));
  // The refused call left nothing behind: of the two attempts to add a rule, just the second one
  // counts.
  EXPECT_EQ(p->Rules().size(), 1u);
  EXPECT_FALSE(p->Reset());
  EXPECT_TRUE(p->Rules().empty());
}

TEST(Processor, StringAndWorkers) {
  auto p = NewProcessor(4);
  EXPECT_EQ(p->String(), "TarvokProcessor " + std::to_string(p->ID()) + " (workers:4)");
  EXPECT_EQ(p->Workers(), 4);
  EXPECT_GT(NewProcessor(1)->ID(), p->ID());
}

TEST(Processor, UntriggeredEventSkipsItsMonitor) {
  auto p = NewProcessor(1);
  ASSERT_FALSE(p->AddRule(MakeRule("r", {"a"})));
  p->Start();
  auto root = p->NewRootMonitor(nullptr, nullptr);
  AddEventResult r = p->AddEvent(MakeEvent("e", "b"), root);
  EXPECT_EQ(r.monitor, nullptr);
  EXPECT_FALSE(r.error);
  // The caller gets no monitor back, but the root it passed in is finished, so nobody waits for a
  // cascade that will never run.
  EXPECT_TRUE(root->IsFinished());
  // With nothing to run, the waiting call has to return as well, or the test would hang here.
  r = p->AddEventAndWait(MakeEvent("e", "b"), nullptr);
  EXPECT_EQ(r.monitor, nullptr);
  EXPECT_FALSE(r.error);
  p->Finish();
  EXPECT_EQ(p->PumpEntryCount(), 0u);
}

TEST(Processor, TriggeringCacheIsKeyedByKind) {
  Recorder rec;
  auto p = NewProcessor(1);
  ASSERT_FALSE(p->AddRule(RuleWith("rb", {"b"}, rec.Action("rb"))));
  ASSERT_FALSE(p->AddRule(RuleWith("rcd", {"c.d"}, rec.Action("rcd"))));
  p->Start();
  // Each answer is the kind's own, whatever events of the same name or of
  // other kinds came first, and a remembered answer stays right.
  const struct {
    const char* name;
    const char* kind;
    bool triggers;
  } events[] = {
      {"x", "a", false}, {"x", "b", true},    {"x", "a", false},  {"y", "b", true},
      {"x", "c", false}, {"x", "c.d", true},  {"z", "c.d", true}, {"x", "b", true},
      {"x", "c", false}, {"x", "d.c", false},
  };
  Strings expected;
  for (const auto& e : events) {
    // A returned monitor shows that the event triggered something; null shows that no rule fits
    // its kind.
    bool got = p->AddEventAndWait(MakeEvent(e.name, e.kind), nullptr).monitor != nullptr;
    EXPECT_EQ(got, e.triggers) << e.name << " " << e.kind;
    // Each triggering event fits exactly one rule, so one name is expected. The table gives rb,
    // rb, rcd, rcd, rb.
    if (e.triggers) expected.push_back(std::string(e.kind) == "b" ? "rb" : "rcd");
  }
  // Five kinds remembered: a, b, c, c.d and d.c.
  EXPECT_EQ(p->TriggeringCacheSize(), 5u);
  p->Finish();
  // New rules drop what was remembered.
  ASSERT_FALSE(p->AddRule(RuleWith("ra", {"a"}, rec.Action("ra"))));
  EXPECT_EQ(p->TriggeringCacheSize(), 0u);
  p->Start();
  // Kind "a" was remembered as fitting no rule before the restart. A stale answer would make this
  // null.
  EXPECT_NE(p->AddEventAndWait(MakeEvent("x", "a"), nullptr).monitor, nullptr);
  expected.push_back("ra");
  p->Finish();
  EXPECT_EQ(rec.Ran(), expected);
}

// Events sharing one kind object, as InternKind hands them out, added from
// one thread: each processor answers for its own rules as they are now.
TEST(Processor, SharedKindIsAnsweredForEachProcessorsCurrentRules) {
  Recorder rec;
  auto withRule = NewProcessor(1);
  auto other = NewProcessor(1);
  ASSERT_FALSE(withRule->AddRule(RuleWith("ra", {"a"}, rec.Action("ra"))));
  ASSERT_FALSE(other->AddRule(RuleWith("rb", {"b"}, rec.Action("rb"))));
  withRule->Start();
  other->Start();
  // One processor interns the kind, but events carrying it go to both, so an answer remembered
  // with the kind must not leak from one to the other.
  KindPtr kind = withRule->InternKind("a");
  auto added = [&](Processor& p) {
    return p.AddEventAndWait(NewEvent("e", kind, nullptr), nullptr).monitor != nullptr;
  };
  // The two processors take turns, so an answer left over from one would show up at once as a
  // wrong answer of the other.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(added(*withRule)) << i;
    EXPECT_FALSE(added(*other)) << i;
  }
  const struct {
    const char* step;
    std::function<Error()> change;
    bool triggers;
  } steps[] = {
      {"rule added", [&] { return other->AddRule(RuleWith("ra2", {"a"}, rec.Action("ra2"))); },
       true},
      {"reset", [&] { return other->Reset(); }, false},
  };
  for (const auto& s : steps) {
    // Rules can change only while stopped. Restarting after the change must not bring back the
    // answer given before it.
    other->Finish();
    ASSERT_FALSE(s.change()) << s.step;
    other->Start();
    EXPECT_EQ(added(*other), s.triggers) << s.step;
    EXPECT_TRUE(added(*withRule)) << s.step;
  }
  withRule->Finish();
  other->Finish();
  // Three times ra from the first loop, then ra2 and ra after the rule was added, then ra alone
  // after the reset.
  EXPECT_EQ(rec.Ran(), (Strings{"ra", "ra", "ra", "ra2", "ra", "ra"}));
}

// Events of one shared kind, processed one after another by the same
// worker, whose states differ: a rule with state conditions runs only for
// the states it accepts, whatever the worker matched for the kind before.
TEST(Processor, SharedKindStillMatchesEachEventsState) {
  Recorder rec;
  auto p = NewProcessor(1);
  ASSERT_FALSE(p->AddRule(RuleWith("plain", {"a"}, rec.Action("plain"), 0)));
  // This rule also needs x to be 1 in the event's state. Its priority 1 puts it after "plain" when
  // both run.
  auto x1 = MakeRule("x1", {"a"}, StateMatchMap{{"x", Value::Number(1)}}, 1);
  x1->Action = rec.Action("x1");
  ASSERT_FALSE(p->AddRule(x1));
  ASSERT_FALSE(p->AddRule(RuleWith("other", {"b"}, rec.Action("other"), 0)));
  p->Start();
  KindPtr a = p->InternKind("a");
  KindPtr b = p->InternKind("b");
  // The x = 1 event returns after an event of kind "b", and the missing and the empty state must
  // both fail the condition instead of matching by default.
  const struct {
    KindPtr kind;
    MapPtr state;
    Strings ran;
  } events[] = {
      {a, testing::MakeState({{"x", Value::Number(1)}}), {"plain", "x1"}},
      {a, testing::MakeState({{"x", Value::Number(2)}}), {"plain"}},
      {a, nullptr, {"plain"}},
      {b, nullptr, {"other"}},
      {a, testing::MakeState({{"x", Value::Number(1)}}), {"plain", "x1"}},
      {a, testing::MakeState({}), {"plain"}},
  };
  Strings expected;
  for (const auto& e : events) {
    ASSERT_NE(p->AddEventAndWait(NewEvent("e", e.kind, e.state), nullptr).monitor, nullptr);
    // The expected list grows with each event, so a wrong match shows at the event that caused it
    // and not just at the end.
    expected.insert(expected.end(), e.ran.begin(), e.ran.end());
    EXPECT_EQ(rec.Ran(), expected);
  }
  p->Finish();
}

// A Stop leaves an action running; Reset drops the rules meanwhile. The
// event's remaining rules still run, from the rules it was matched with.
TEST(Processor, ResetWhileAnActionOutlivesStopKeepsItsRules) {
  Recorder rec;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  auto p = NewProcessor(1);
  ASSERT_FALSE(p->AddRule(RuleWith(
      "hold", {"a"},
      [&](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return nullptr;
      },
      0)));
  // Priority 1 places this rule behind "hold", so it is still pending when Stop gives up and Reset
  // removes the rules.
  ASSERT_FALSE(p->AddRule(RuleWith("after", {"a"}, rec.Action("after"), 1)));
  p->Start();
  ASSERT_NE(p->AddEvent(MakeEvent("e", "a"), nullptr).monitor, nullptr);
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The action ends only when release is set, so 10 ms cannot be enough and Stop answers false.
  EXPECT_FALSE(p->Stop(std::chrono::milliseconds(10)));
  ASSERT_FALSE(p->Reset());
  EXPECT_TRUE(p->Rules().empty());
  release = true;
  // Polls with a limit, so that a rule lost in the reset makes the test fail and not hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rec.Ran().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rec.Ran(), Strings{"after"});
  p->Finish();
}

TEST(Processor, TriggeringCacheIsBounded) {
  Recorder rec;
  auto p = NewProcessor(1);
  ASSERT_FALSE(p->AddRule(RuleWith("rb", {"b"}, rec.Action("rb"))));
  p->Start();
  for (size_t i = 0; i < kMaxTriggeringCache + 10; ++i) {
    p->AddEvent(MakeEvent("n" + std::to_string(i), "a"), nullptr);
  }
  // The bound is checked while the processor runs, since changing the rules afterwards would empty
  // the cache.
  EXPECT_LE(p->TriggeringCacheSize(), kMaxTriggeringCache);
  p->Finish();
}

// One set of rules with the order in which they must run. The rules come from a function so that
// each case gets fresh ones, bound to its own recorder.
struct OrderCase {
  const char* name;
  std::vector<std::shared_ptr<Rule>> (*rules)(Recorder&);
  std::map<std::string, bool> scope;  // empty: allow all
  Strings ran;
};

// Added as A, B, C but with priorities 2, 1 and 0, so running them in the order of adding would
// not give the expected C, B, A. C fits through the wildcard.
std::vector<std::shared_ptr<Rule>> PriorityRules(Recorder& rec) {
  return {RuleWith("A", {"k"}, rec.Action("A"), 2), RuleWith("B", {"k"}, rec.Action("B"), 1),
          RuleWith("C", {"*"}, rec.Action("C"), 0)};
}
std::vector<std::shared_ptr<Rule>> SuppressingRules(Recorder& rec) {
  auto rules = PriorityRules(rec);
  rules[0]->SuppressionList = {"B"};
  return rules;
}
// A and B suppress each other and both drop out, which leaves C. B also names itself, which makes
// no difference to this result.
std::vector<std::shared_ptr<Rule>> MutualSuppression(Recorder& rec) {
  auto rules = PriorityRules(rec);
  rules[0]->SuppressionList = {"B"};
  rules[1]->SuppressionList = {"A", "B"};
  return rules;
}
std::vector<std::shared_ptr<Rule>> ScopedRules(Recorder& rec) {
  auto rules = SuppressingRules(rec);
  // With just db.read allowed, A is refused and its suppression of B goes with it, giving C, B.
  // With db allowed, A fits and B is suppressed, giving C, A.
  rules[0]->ScopeMatch = Strings{"db.write"};  // A: refused under db.read only
  rules[2]->ScopeMatch = Strings{"db.read.x"};
  return rules;
}

TEST(Processor, RuleSelectionAndOrder) {
  const OrderCase cases[] = {
      {"Priority", PriorityRules, {}, {"C", "B", "A"}},
      {"Suppression", SuppressingRules, {}, {"C", "A"}},
      {"MutualAndSelf", MutualSuppression, {}, {"C"}},
      {"ScopeDropsRuleAndItsSuppression", ScopedRules, {{"db.read", true}}, {"C", "B"}},
      {"ScopeAllowsBoth", ScopedRules, {{"db", true}}, {"C", "A"}},
  };
  for (const OrderCase& c : cases) {
    Recorder rec;
    // With three workers the order must still hold, so the rules of one event may not be spread
    // over workers to run side by side.
    auto p = NewProcessor(3);
    for (auto& rule : c.rules(rec)) ASSERT_FALSE(p->AddRule(rule)) << c.name;
    p->Start();
    RuleScopePtr scope = c.scope.empty() ? nullptr : NewRuleScope(c.scope);
    auto root = p->NewRootMonitor(nullptr, scope);
    AddEventResult r = p->AddEventAndWait(MakeEvent("e", "k"), root);
    EXPECT_EQ(r.monitor, root) << c.name;
    EXPECT_EQ(rec.Ran(), c.ran) << c.name;
    p->Finish();
  }
}

TEST(Processor, RuleFittingTwiceRunsTwice) {
  Recorder rec;
  auto p = NewProcessor(1);
  // Both patterns fit the kind k.x. Matches are counted per pattern and not merged per rule, so
  // the action runs twice for one event.
  ASSERT_FALSE(p->AddRule(RuleWith("r", {"k.*", "k.x"}, rec.Action("r"))));
  p->Start();
  p->AddEventAndWait(MakeEvent("e", "k.x"), nullptr);
  p->Finish();
  EXPECT_EQ(rec.Ran(), (Strings{"r", "r"}));
}

TEST(Processor, ErrorsAndFailOnFirstError) {
  for (bool failFirst : {false, true}) {
    Recorder rec;
    auto p = NewProcessor(2);
    ASSERT_FALSE(p->AddRule(RuleWith("a", {"k"}, rec.Action("a", NewError("bad a")), 1)));
    ASSERT_FALSE(p->AddRule(RuleWith("b", {"k"}, rec.Action("b", NewError("bad b")), 2)));
    ASSERT_FALSE(p->AddRule(RuleWith("c", {"k"}, rec.Action("c"), 3)));
    // Set before Start. With it on, the sequence ends after "a", so neither "b" nor "c" runs; with
    // it off, a failure does not hold back later rules.
    p->SetFailOnFirstErrorInTriggerSequence(failFirst);
    std::atomic<int> observed{0};
    RootMonitorPtr observedRoot;
    p->SetRootMonitorErrorObserver([&](const RootMonitorPtr& rm) {
      observedRoot = rm;
      ++observed;
    });
    p->Start();
    AddEventResult r = p->AddEventAndWait(MakeEvent("e", "k"), nullptr);
    ASSERT_TRUE(r.monitor);
    auto root = r.monitor->RootMonitor();
    auto errors = AllErrorsOf(*root);
    // Errors are grouped by monitor: two failing rules for one event give one entry whose text
    // lists both.
    ASSERT_EQ(errors.size(), 1u);
    if (failFirst) {
      EXPECT_EQ(rec.Ran(), (Strings{"a"}));
      EXPECT_EQ(errors[0]->ErrorMap.size(), 1u);
      EXPECT_EQ(errors[0]->Text(), "Taskerror:\ne -> a : bad a");
    } else {
      EXPECT_EQ(rec.Ran(), (Strings{"a", "b", "c"}));
      EXPECT_EQ(errors[0]->Text(), "Taskerrors:\ne -> a : bad a\ne -> b : bad b");
    }
    p->Finish();  // the observer runs after the waiter is released
    EXPECT_EQ(observed.load(), 1);
    EXPECT_EQ(observedRoot, root);
  }
}

// A rule for "a" adds three "b" events to its cascade; each "b" adds a "c".
TEST(Processor, WaitCoversTheWholeCascade) {
  for (int workers : {1, 4}) {
    auto p = NewProcessor(workers);
    std::atomic<int> cDone{0};
    // Builds an action that adds n events of a kind. Each goes into a child monitor of the running
    // event, which makes it part of the same cascade and lets the outer wait cover it.
    auto add = [](const char* kind, int n) {
      return [kind, n](Processor& proc, const MonitorPtr& m, const EventPtr&) -> Error {
        for (int i = 0; i < n; ++i) {
          AddEventResult r = proc.AddEvent(MakeEvent(kind, kind), m->NewChildMonitor(0));
          if (r.error) return r.error;
        }
        return nullptr;
      };
    };
    ASSERT_FALSE(p->AddRule(RuleWith("ra", {"a"}, add("b", 3))));
    ASSERT_FALSE(p->AddRule(RuleWith("rb", {"b"}, add("c", 1))));
    auto failing = RuleWith("rc", {"c"}, [&](Processor&, const MonitorPtr&, const EventPtr&) {
      // The delay makes the last actions slow, so a wait that returned too early would see fewer
      // than 3 of them done.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++cDone;
      return NewError("c failed");
    });
    ASSERT_FALSE(p->AddRule(failing));
    p->Start();
    AddEventResult r = p->AddEventAndWait(MakeEvent("a", "a"), nullptr);
    ASSERT_TRUE(r.monitor);
    EXPECT_EQ(cDone.load(), 3) << workers;
    // No monitor was passed in, so the one returned is the root of a new cascade and the cast
    // holds.
    auto root = std::static_pointer_cast<RootMonitor>(r.monitor);
    EXPECT_TRUE(root->IsFinished());
    EXPECT_EQ(root->Unfinished(), 0);
    auto errors = AllErrorsOf(*root);
    // One "a" gives three "b" and each of them one "c", so three monitors fail. Each error names
    // its whole path from "a" down to the rule.
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) EXPECT_EQ(e->Text(), "Taskerror:\na -> b -> c -> rc : c failed");
    p->Finish();
  }
}

TEST(Processor, FinishHandlerRunsWhenCascadeEnds) {
  auto p = NewProcessor(1);
  ASSERT_FALSE(p->AddRule(RuleWith("r", {"k"}, nullptr)));
  p->Start();
  auto root = p->NewRootMonitor(nullptr, nullptr);
  std::atomic<int> handled{0};
  Processor* seen = nullptr;
  // The handler has to be set before the event is added, because the cascade may end on the worker
  // at any moment after that.
  root->SetFinishHandler([&](Processor& proc) {
    seen = &proc;
    ++handled;
  });
  p->AddEvent(MakeEvent("e", "k"), root);
  // Finish lets the queued work end, so the values written by the handler can be read after it.
  p->Finish();
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(seen, p.get());
}

// Every worker waits inside an action for a cascade of its own; the waiting
// workers run the queued tasks themselves, so the cascades still finish.
TEST(Processor, WaitingActionsDoNotDeadlock) {
  for (int workers : {1, 2}) {
    auto p = NewProcessor(workers);
    std::atomic<int> inner{0};
    ASSERT_FALSE(p->AddRule(RuleWith(
        "outer", {"outer"}, [](Processor& proc, const MonitorPtr&, const EventPtr&) -> Error {
          // The null monitor starts a separate cascade. Waiting on a child of the action's own
          // cascade would mean waiting for an end that needs this very action to return.
          AddEventResult r = proc.AddEventAndWait(MakeEvent("inner", "inner"), nullptr);
          if (r.error) return r.error;
          auto rm = std::static_pointer_cast<RootMonitor>(r.monitor);
          return rm && rm->IsFinished() ? nullptr : NewError("inner cascade not finished");
        })));
    ASSERT_FALSE(p->AddRule(
        RuleWith("inner", {"inner"}, [&](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
          ++inner;
          return nullptr;
        })));
    p->Start();
    std::vector<RootMonitorPtr> roots;
    // There are more outer events than workers. A waiting worker may pick up further outer events
    // and nest its waits, at most 8 deep here and well below the limit of 64.
    for (int i = 0; i < 8; ++i) {
      roots.push_back(p->NewRootMonitor(nullptr, nullptr));
      p->AddEvent(MakeEvent("outer", "outer"), roots.back());
    }
    p->Finish();
    EXPECT_EQ(inner.load(), 8) << workers;
    for (const auto& rm : roots) EXPECT_TRUE(AllErrorsOf(*rm).empty());
  }
}

TEST(Processor, NestedWaitsAreLimited) {
  auto p = NewProcessor(1);
  std::atomic<int> depth{0};
  std::mutex mu;
  std::string refusal;
  ASSERT_FALSE(p->AddRule(
      RuleWith("deep", {"deep"}, [&](Processor& proc, const MonitorPtr&, const EventPtr&) -> Error {
        ++depth;
        // Each run adds another event of its own kind and waits for it, so the nesting goes on
        // until the processor refuses.
        AddEventResult r = proc.AddEventAndWait(MakeEvent("deep", "deep"), nullptr);
        if (r.error) {
          std::lock_guard<std::mutex> l(mu);
          refusal = r.error->Text();
        }
        return r.error;
      })));
  p->Start();
  AddEventResult r = p->AddEventAndWait(MakeEvent("deep", "deep"), nullptr);
  ASSERT_TRUE(r.monitor);
  // Actions 1 to 64 get to wait and the 65th is refused, so 65 actions have started in all.
  EXPECT_EQ(depth.load(), kMaxNestedWaits + 1);
  EXPECT_EQ(refusal, "Cannot wait for event deep: too many nested waits (64)");
  // Only the innermost cascade failed; the outer waits all returned.
  EXPECT_TRUE(AllErrorsOf(*r.monitor->RootMonitor()).empty());
  p->Finish();
  EXPECT_EQ(p->PumpEntryCount(), 0u);
}

TEST(Processor, ConcurrentProducersAndWorkers) {
  auto p = NewProcessor(4);
  std::atomic<int> runs{0};
  ASSERT_FALSE(p->AddRule(
      RuleWith("r", {"k.*"}, [&](Processor& proc, const MonitorPtr& m, const EventPtr& e) -> Error {
        ++runs;
        // The rule fits both kinds, and the second part of the kind tells them apart. Without this
        // check each child would add another child without end.
        if (e->Kind()[1] == "parent") {
          proc.AddEvent(MakeEvent("child", "k.child"), m->NewChildMonitor(1));
        }
        return nullptr;
      })));
  p->Start();
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&p] {
      for (int i = 0; i < 500; ++i) {
        // Of each producer's 500 events, 10 wait for their cascade while the others are just
        // queued, so both ways of adding overlap.
        if (i % 50 == 0) {
          p->AddEventAndWait(MakeEvent("parent", "k.parent"), nullptr);
        } else {
          p->AddEvent(MakeEvent("parent", "k.parent"), nullptr);
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  p->Finish();
  // Four producers add 500 parents each, and every parent adds one child: 2000 + 2000 = 4000 runs.
  EXPECT_EQ(runs.load(), 4 * 500 * 2);
  EXPECT_EQ(p->Queue().Size(), 0u);
  EXPECT_EQ(p->Queue().CascadeCount(), 0u);
  EXPECT_EQ(p->PumpEntryCount(), 0u);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitizer builds run much slower, so they get a tenth of the events.
constexpr int kManyEvents = 100000;
#else
constexpr int kManyEvents = 1000000;
#endif

// No memory growth per event: after many events (cascades of one and of
// two events, some failing) nothing is left in the pump, the task queue or
// among the monitors.
TEST(Processor, ManyEventsLeaveNothingBehind) {
  auto p = NewProcessor(2);
  ASSERT_FALSE(p->AddRule(
      RuleWith("r", {"k"}, [](Processor& proc, const MonitorPtr& m, const EventPtr& e) -> Error {
        // The child is added to the cascade while its parent still runs, so the cascade cannot end
        // between the two events.
        if (e->Name() == "chain") proc.AddEvent(MakeEvent("fail", "k"), m->NewChildMonitor(0));
        if (e->Name() == "fail") return NewError("failed");
        return nullptr;
      })));
  p->Start();
  std::vector<std::weak_ptr<Monitor>> sample;
  for (int i = 0; i < kManyEvents; ++i) {
    // Of every ten events one starts a chain of two, one fails at once and eight are plain.
    const char* name = i % 10 == 0 ? "chain" : (i % 10 == 1 ? "fail" : "plain");
    AddEventResult r = p->AddEvent(MakeEvent(name, "k"), nullptr);
    ASSERT_FALSE(r.error);
    // Takes the first two of every thousand, one "chain" and one "fail", as both leave errors that
    // could keep monitors alive. The weak pointers do not hold them.
    if (i % 1000 < 2) sample.push_back(r.monitor);
  }
  p->Finish();
  EXPECT_EQ(p->Queue().Size(), 0u);
  EXPECT_EQ(p->Queue().CascadeCount(), 0u);
  EXPECT_EQ(p->PumpEntryCount(), 0u);
  size_t alive = 0;
  // Counted after Finish, when no cascade is left open and every sampled monitor must have been
  // freed.
  for (const auto& w : sample) alive += w.expired() ? 0 : 1;
  EXPECT_EQ(alive, 0u);
}

}  // namespace
}  // namespace ovra::engine
