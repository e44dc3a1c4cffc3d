#include "engine/task_queue.h"

#include <gtest/gtest.h>

#include <set>

#include "test_util.h"

namespace ovra::engine {
namespace {

using testing::MakeEvent;

class TaskQueueTest : public ::testing::Test {
 protected:
  TaskQueueTest() : pump_(pubsub::NewEventPump()), queue_(NewTaskQueue()) {}

  RootMonitorPtr NewRoot() { return NewRootMonitor(nullptr, AllowAllScope(), pump_); }

  // Queues a task for `m` (activating it) under an event named `name`.
  void PushFor(const MonitorPtr& m, const std::string& name) {
    auto e = MakeEvent(name, "k");
    m->Activate(e);
    queue_->Push(std::make_shared<Task>(nullptr, m, e));
  }

  std::string PopName() {
    auto t = std::dynamic_pointer_cast<Task>(queue_->Pop());
    return t ? t->event()->Name() : "<none>";
  }

  std::shared_ptr<pubsub::EventPump> pump_;
  std::shared_ptr<TaskQueue> queue_;
};

TEST_F(TaskQueueTest, PriorityThenArrivalWithinCascade) {
  auto root = NewRoot();
  PushFor(root, "root");
  PushFor(root->NewChildMonitor(5), "p5");
  PushFor(root->NewChildMonitor(0), "p0a");
  PushFor(root->NewChildMonitor(0), "p0b");
  PushFor(root->NewChildMonitor(5), "p5b");
  EXPECT_EQ(queue_->Size(), 5u);
  EXPECT_EQ(PopName(), "root");
  EXPECT_EQ(PopName(), "p0a");
  EXPECT_EQ(PopName(), "p0b");
  EXPECT_EQ(PopName(), "p5");
  EXPECT_EQ(PopName(), "p5b");
  EXPECT_EQ(PopName(), "<none>");
  EXPECT_EQ(queue_->Size(), 0u);
}

TEST_F(TaskQueueTest, EmptyQueue) {
  EXPECT_EQ(queue_->Pop(), nullptr);
  EXPECT_EQ(queue_->Size(), 0u);
  auto root = NewRoot();
  PushFor(root, "a");
  EXPECT_EQ(PopName(), "a");
  EXPECT_EQ(queue_->Pop(), nullptr);
  EXPECT_EQ(queue_->Size(), 0u);
}

TEST_F(TaskQueueTest, EitherCascadeMayComeFirst) {
  std::set<std::string> firsts;
  for (int run = 0; run < 200 && firsts.size() < 2; ++run) {
    queue_->Clear();
    PushFor(NewRoot(), "one");
    PushFor(NewRoot(), "two");
    firsts.insert(PopName());
  }
  EXPECT_EQ(firsts, (std::set<std::string>{"one", "two"}));
}

TEST_F(TaskQueueTest, EveryCascadeIsServed) {
  std::vector<RootMonitorPtr> roots;
  std::multiset<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    roots.push_back(NewRoot());
    PushFor(roots.back(), "c" + std::to_string(i));
    expected.insert("c" + std::to_string(i));
    auto child = roots.back()->NewChildMonitor(1);
    PushFor(child, "c" + std::to_string(i) + "x");
    expected.insert("c" + std::to_string(i) + "x");
  }
  std::multiset<std::string> popped;
  for (int i = 0; i < 100; ++i) popped.insert(PopName());
  EXPECT_EQ(popped, expected);
  EXPECT_EQ(queue_->Pop(), nullptr);
}

TEST_F(TaskQueueTest, EmptiedCascadesLeaveNothingBehind) {
  std::vector<RootMonitorPtr> roots;
  for (int i = 0; i < 3000; ++i) {
    roots.push_back(NewRoot());
    PushFor(roots.back(), "a");
    PushFor(roots.back()->NewChildMonitor(0), "b");
  }
  EXPECT_EQ(queue_->CascadeCount(), 3000u);
  for (int i = 0; i < 6000; ++i) ASSERT_NE(queue_->Pop(), nullptr);
  EXPECT_EQ(queue_->CascadeCount(), 0u);
  EXPECT_EQ(queue_->Size(), 0u);
  // Recycled entries serve new cascades like fresh ones.
  auto root = NewRoot();
  PushFor(root, "x");
  PushFor(root->NewChildMonitor(3), "z");
  PushFor(root->NewChildMonitor(1), "y");
  EXPECT_EQ(PopName(), "x");
  EXPECT_EQ(PopName(), "y");
  EXPECT_EQ(PopName(), "z");
}

TEST_F(TaskQueueTest, FinishWithQueuedTasksIsAnInternalError) {
  auto root = NewRoot();
  PushFor(root, "a");
  PushFor(root->NewChildMonitor(0), "b");
  EXPECT_EQ(PopName(), "a");
  // The cascade must not finish while a task of it still waits.
  EXPECT_THROW(queue_->CascadeFinished(root->ID()), InternalError);
  EXPECT_EQ(PopName(), "b");
  EXPECT_NO_THROW(queue_->CascadeFinished(root->ID()));
}

TEST_F(TaskQueueTest, RejectsForeignTasks) {
  struct Foreign : pool::Task {
    void HandleError(const Error&) override {}
    Error Run() override { return nullptr; }
  };
  EXPECT_THROW(queue_->Push(std::make_shared<Foreign>()), InternalError);
}

TEST(TaskError, Text) {
  auto pump = pubsub::NewEventPump();
  auto root = NewRootMonitor(nullptr, AllowAllScope(), pump);
  auto e1 = MakeEvent("e1", "k");
  auto e2 = MakeEvent("e2", "k");
  root->Activate(e1);
  auto child = root->NewChildMonitor(0);
  child->Activate(e2);

  TaskError one({{"r1", NewError("boom")}}, e2, child);
  TaskError two({{"b", NewError("bee")}, {"a", NewError("ay")}}, e2, child);
  child->Finish();
  EXPECT_EQ(one.Text(), "Taskerror:\ne1 -> e2 -> r1 : boom");
  EXPECT_EQ(two.Text(), "Taskerrors:\ne1 -> e2 -> a : ay\ne1 -> e2 -> b : bee");
  root->Finish();
}

}  // namespace
}  // namespace ovra::engine
