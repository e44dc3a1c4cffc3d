/*
 * Checks how monitors follow an event cascade from activation or skipping to its end. A root
 * monitor counts the unfinished monitors of its cascade, itself included, and when the last one
 * finishes it posts a message to the event pump it was given. The fixture's observer counts these
 * messages and keeps the sender's identity, so a test can tell when a cascade ended and whose it
 * was. The tests make the calls by hand, without a processor: create a child, activate or skip it
 * with an event, record errors, finish it. The last ones check what a cascade keeps alive.
 */
#include "engine/monitor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/task_queue.h"
#include "test_util.h"

namespace ovra::engine {
namespace {

using testing::AllErrorsOf;
using testing::ErrorsOf;
using testing::MakeEvent;
using testing::PathOf;

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() : pump_(pubsub::NewEventPump()) {
    pump_->AddObserver(kMessageRootMonitorFinished, pubsub::EventSource(),
                       [this](const std::string&, const pubsub::EventSource& source) {
                         ++posted_;
                         lastSource_ = source.Identity();
                       });
  }
  // Each root gets the fixture's own pump; with another pump its finish message would not reach
  // the observer and posted_ would stay 0.
  RootMonitorPtr NewRoot() { return NewRootMonitor(nullptr, AllowAllScope(), pump_); }

  std::shared_ptr<pubsub::EventPump> pump_;
  int posted_ = 0;
  const void* lastSource_ = nullptr;
};

TEST_F(MonitorTest, SkippedRootFinishesAtOnce) {
  auto root = NewRoot();
  (void)root->Skip(MakeEvent("e1", "a"));
  EXPECT_TRUE(root->IsFinished());
  EXPECT_EQ(posted_, 1);
  EXPECT_EQ(lastSource_, root.get());
  // -1 stands for "no active monitor left". It cannot be mistaken for a real priority here, as the
  // tests use 0 and above.
  EXPECT_EQ(root->HighestPriority(), -1);
}

TEST_F(MonitorTest, CascadeFinishesWithItsLastMonitor) {
  auto root = NewRoot();
  (void)root->Activate(MakeEvent("e1", "a"));
  auto child = root->NewChildMonitor(0);
  // A child counts as unfinished from its creation, before it is activated. Otherwise finishing
  // the root between the two steps would end the cascade too early.
  EXPECT_EQ(root->Unfinished(), 2);
  (void)child->Activate(MakeEvent("e2", "b"));
  (void)root->Finish();
  EXPECT_EQ(posted_, 0);
  (void)child->Finish();
  EXPECT_EQ(posted_, 1);
  EXPECT_EQ(lastSource_, root.get());
  EXPECT_EQ(child->EventPathString(), "e1 -> e2");
  auto path = PathOf(*child);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0]->Name(), "e1");
  EXPECT_EQ(child->RootMonitor(), root);
  EXPECT_EQ(child->Scope(), root->Scope());
}

// One misuse of the lifecycle. The steps run on a fresh monitor, and the error they return must
// have exactly this text.
struct LifecycleCase {
  const char* name;
  // Earlier steps must succeed; the result of the last one is checked.
  std::function<Error(Monitor&)> steps;
  const char* text;
};

// Asserts that a step meant to succeed did.
void Ok(const Error& err) { EXPECT_FALSE(err) << err->Text(); }

TEST_F(MonitorTest, LifecycleViolations) {
  auto e = MakeEvent("e", "a");
  const LifecycleCase cases[] = {
      {"ActivateTwice",
       [&](Monitor& m) {
         Ok(m.Activate(e));
         return m.Activate(e);
       },
       "Cannot activate an active monitor"},
      {"ActivateFinished",
       [&](Monitor& m) {
         Ok(m.Skip(e));
         return m.Activate(e);
       },
       "Cannot activate a finished monitor"},
      {"ActivateWithoutEvent", [&](Monitor& m) { return m.Activate(nullptr); },
       "Monitor can only be activated with an event"},
      {"FinishBeforeActivate", [&](Monitor& m) { return m.Finish(); },
       "Cannot finish a not active monitor"},
      {"FinishTwice",
       [&](Monitor& m) {
         Ok(m.Activate(e));
         Ok(m.Finish());
         return m.Finish();
       },
       "Cannot finish a finished monitor"},
      {"SkipAfterActivate",
       [&](Monitor& m) {
         Ok(m.Activate(e));
         return m.Skip(e);
       },
       "Cannot skip an active monitor"},
      {"SkipFinished",
       [&](Monitor& m) {
         Ok(m.Skip(e));
         return m.Skip(e);
       },
       "Cannot skip a finished monitor"},
      {"ErrorsUnfinished",
       [&](Monitor& m) {
         Ok(m.Activate(e));
         TaskErrorPtr errors;
         return m.Errors(&errors);
       },
       "Cannot get errors on an unfinished monitor"},
      {"PathUnfinished",
       [&](Monitor& m) {
         Ok(m.Activate(e));
         std::vector<EventPtr> path;
         return m.EventPath(&path);
       },
       "Cannot get event path on an unfinished monitor"},
  };
  for (const LifecycleCase& c : cases) {
    // Every case runs on a root and on a child, because both must refuse the same misuse with the
    // same words.
    for (bool child : {false, true}) {
      auto root = NewRoot();
      // The local root has to stay in scope while the steps run on the child, since a child does
      // not keep its root alive. The explicit MonitorPtr gives both branches of the choice the
      // same type.
      MonitorPtr m = child ? root->NewChildMonitor(2) : MonitorPtr(root);
      Error err = c.steps(*m);
      // A null Error means success, so this must stop the test before the next line reads the text
      // through it.
      ASSERT_TRUE(err) << c.name << ": no error";
      EXPECT_EQ(err->Text(), c.text) << c.name;
    }
  }
  // A breach changes nothing: the cascade still finishes normally.
  const int postedBefore = posted_;
  auto root = NewRoot();
  Ok(root->Activate(e));
  EXPECT_TRUE(root->Activate(e));
  EXPECT_FALSE(root->CascadeFinished());
  Ok(root->Finish());
  EXPECT_TRUE(root->CascadeFinished());
  // Compared with the earlier count because cases above that skip or finish a root have already
  // posted their own messages.
  EXPECT_EQ(posted_, postedBefore + 1);
}

TEST_F(MonitorTest, ChildOfAReleasedCascadeIsRefused) {
  // Declared outside the block so that the child outlives the last strong reference to its root.
  MonitorPtr child;
  {
    auto root = NewRoot();
    Ok(root->Activate(MakeEvent("e", "a")));
    child = root->NewChildMonitor(0);
    Ok(child->Activate(MakeEvent("f", "a")));
    Ok(root->Finish());
    Ok(child->Finish());
  }
  // The finished child holds its root only weakly; the root is gone.
  EXPECT_EQ(child->RootMonitor(), nullptr);
  // Without a root there is no cascade to join, so the result is a null pointer that callers have
  // to check for.
  EXPECT_EQ(child->NewChildMonitor(0), nullptr);
}

TEST_F(MonitorTest, String) {
  auto root = NewRoot();
  auto id = std::to_string(root->ID());
  EXPECT_EQ(root->String(),
            "Monitor " + id + " (parent: <nil> priority: 0 activated: false finished: false)");
  auto child = root->NewChildMonitor(7);
  (void)child->Activate(MakeEvent("e", "a"));
  // The parent is printed in full inside the child's text, so the length grows with the depth of
  // the monitor.
  EXPECT_EQ(child->String(), "Monitor " + std::to_string(child->ID()) + " (parent: Monitor " + id +
                                 " (parent: <nil> priority: 0 activated: false finished: false) "
                                 "priority: 7 activated: true finished: false)");
  EXPECT_GT(child->ID(), root->ID());
}

TEST_F(MonitorTest, HighestPriority) {
  auto root = NewRoot();
  EXPECT_EQ(root->HighestPriority(), -1);
  (void)root->Activate(MakeEvent("e", "a"));
  auto three = root->NewChildMonitor(3);
  (void)three->Activate(MakeEvent("e", "a"));
  auto threeAgain = root->NewChildMonitor(3);
  (void)threeAgain->Activate(MakeEvent("e", "a"));
  EXPECT_EQ(root->HighestPriority(), 0);
  // A skipped monitor was never active, so its priority 1 does not show up, neither now nor after
  // the root has finished.
  auto skipped = root->NewChildMonitor(1);
  (void)skipped->Skip(MakeEvent("e", "a"));
  EXPECT_EQ(root->HighestPriority(), 0);
  (void)root->Finish();
  // A lower number is a higher priority. With the root's 0 gone, the two children of priority 3
  // are the best that remain.
  EXPECT_EQ(root->HighestPriority(), 3);
  (void)three->Finish();
  // Two monitors shared priority 3 and one is still open, so a priority may be dropped only when
  // its last monitor finishes.
  EXPECT_EQ(root->HighestPriority(), 3);
  (void)threeAgain->Finish();
  EXPECT_EQ(root->HighestPriority(), -1);
  EXPECT_EQ(posted_, 1);
}

TEST_F(MonitorTest, HighestPriorityWithManyPriorities) {
  auto root = NewRoot();
  (void)root->Activate(MakeEvent("e", "a"));
  std::vector<MonitorPtr> children;
  // The order is mixed so that priorities are neither added nor removed in sorted order.
  for (int64_t p : {9, 7, 5, 3, 8, 6, 1, 2}) {
    children.push_back(root->NewChildMonitor(p));
    (void)children.back()->Activate(MakeEvent("e", "a"));
  }
  (void)root->Finish();
  // Finishing in creation order: the lowest still open priority each time.
  const int64_t expect[] = {1, 1, 1, 1, 1, 1, 2, -1};
  // Finishing 9, 7, 5, 3, 8 and 6 leaves 1 and 2 open, so the answer stays 1 six times. Finishing
  // 1 then leaves 2, and finishing 2 leaves nothing, which gives -1.
  for (size_t i = 0; i < children.size(); ++i) {
    (void)children[i]->Finish();
    EXPECT_EQ(root->HighestPriority(), expect[i]) << i;
  }
}

// Builds an error with a single failed rule named "r". The monitor supplies the path in the text:
// for c1 below it reads e1 -> e2 -> r.
TaskErrorPtr MakeTaskError(const MonitorPtr& m, const EventPtr& e, const std::string& text) {
  return std::make_shared<TaskError>(std::map<std::string, Error>{{"r", NewError(text)}}, e, m);
}

TEST_F(MonitorTest, AllErrorsInIdOrder) {
  auto root = NewRoot();
  auto e1 = MakeEvent("e1", "a");
  (void)root->Activate(e1);
  // c1 is created first and so has the lower id, which decides its place in the list even though
  // c2 records its error earlier.
  auto c1 = root->NewChildMonitor(0);
  auto c2 = root->NewChildMonitor(0);
  auto e2 = MakeEvent("e2", "a");
  auto e3 = MakeEvent("e3", "a");
  (void)c1->Activate(e2);
  (void)c2->Activate(e3);
  // Failures recorded in the reverse order of the ids.
  c2->SetErrors(MakeTaskError(c2, e3, "three"));
  (void)c2->Finish();
  c1->SetErrors(MakeTaskError(c1, e2, "two"));
  {
    std::vector<TaskErrorPtr> early;
    // The refusal covers the whole cascade: c2 has finished with an error, yet nothing of it is
    // handed out.
    Error err = root->AllErrors(&early);  // c1 has not finished
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "Cannot get errors on an unfinished monitor");
    EXPECT_TRUE(early.empty());
  }
  (void)c1->Finish();
  root->SetErrors(MakeTaskError(root, e1, "one"));
  (void)root->Finish();
  auto errors = AllErrorsOf(*root);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0]->Text(), "Taskerror:\ne1 -> r : one");
  EXPECT_EQ(errors[1]->Text(), "Taskerror:\ne1 -> e2 -> r : two");
  EXPECT_EQ(errors[2]->Text(), "Taskerror:\ne1 -> e3 -> r : three");
  // This compares pointers, so the monitor and the collected list must share the same error
  // object.
  EXPECT_EQ(ErrorsOf(*c1), errors[1]);
  EXPECT_EQ(ErrorsOf(*root), errors[0]);
}

TEST_F(MonitorTest, FinishedCascadeFreedWhenRootReleased) {
  // Weak pointers watch the two monitors without keeping them alive themselves.
  std::weak_ptr<Monitor> weakRoot, weakChild;
  {
    auto root = NewRoot();
    auto e1 = MakeEvent("e1", "a");
    (void)root->Activate(e1);
    auto child = root->NewChildMonitor(0);
    (void)child->Activate(MakeEvent("e2", "a"));
    child->SetErrors(MakeTaskError(child, e1, "x"));
    (void)child->Finish();
    root->SetErrors(MakeTaskError(root, e1, "y"));
    (void)root->Finish();
    EXPECT_EQ(posted_, 1);
    weakRoot = root;
    weakChild = child;
    // From here the test holds no strong reference to the child, so whatever keeps it alive
    // belongs to the cascade.
    child.reset();
    EXPECT_FALSE(weakChild.expired());  // the root lists it as failed
  }
  EXPECT_TRUE(weakRoot.expired());
  EXPECT_TRUE(weakChild.expired());
}

// A cascade in which every event adds the next keeps only a bounded part of
// its history alive.
TEST_F(MonitorTest, EndlessCascadeKeepsBoundedHistory) {
  auto root = NewRoot();
  (void)root->Activate(MakeEvent("r", "a"));
  MonitorPtr m = root;
  std::weak_ptr<Monitor> early;
  for (int depth = 1; depth <= 3000; ++depth) {
    auto child = m->NewChildMonitor(0);
    (void)child->Activate(MakeEvent("e" + std::to_string(depth), "a"));
    // The parent finishes after its child exists. The root is left out and stays open until the
    // end, so the loop cannot end the cascade.
    if (m != root) (void)m->Finish();
    // Remembers a monitor near the start, which must be gone once the chain has grown far beyond
    // it.
    if (depth == 5) early = child;
    m = std::move(child);
  }
  (void)m->Finish();
  EXPECT_TRUE(early.expired());
  auto path = PathOf(*m);
  // The path keeps the root's event and those from number 2 * kPathSegment up to 3000, both ends
  // included, hence the + 1 inside the brackets.
  ASSERT_EQ(path.size(), 1 + (3000 - 2 * kPathSegment + 1));
  EXPECT_EQ(path[0]->Name(), "r");
  EXPECT_EQ(path[1]->Name(), "e" + std::to_string(2 * kPathSegment));
  EXPECT_EQ(path.back()->Name(), "e3000");
  (void)root->Finish();
  EXPECT_EQ(posted_, 1);
}

TEST_F(MonitorTest, DeepCascadeIsFreedWithoutDeepRecursion) {
  auto root = NewRoot();
  (void)root->Activate(MakeEvent("e", "a"));
  MonitorPtr m = root;
  auto e = MakeEvent("e", "a");
  // If freeing one monitor freed its parent in a nested call, a chain this long would need 300000
  // nested calls and could exhaust the stack.
  for (int i = 0; i < 300000; ++i) {
    auto child = m->NewChildMonitor(0);
    (void)child->Activate(e);
    if (m != root) (void)m->Finish();
    m = std::move(child);
  }
  (void)m->Finish();
  (void)root->Finish();
  EXPECT_EQ(posted_, 1);
  m.reset();  // frees the whole chain
  root.reset();
}

}  // namespace
}  // namespace ovra::engine
