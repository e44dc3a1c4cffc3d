#include "engine/task_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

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
    (void)m->Activate(e);
    queue_->Push(EventTask(nullptr, m));
  }

  std::string PopName() {
    std::optional<EventTask> t = tryPop_ ? queue_->TryPop() : queue_->Pop();
    return t ? t->event()->Name() : "<none>";
  }

  // Whether PopName uses TryPop, which pops as Pop does when nobody else
  // holds the queue.
  bool tryPop_ = false;

  std::shared_ptr<pubsub::EventPump> pump_;
  std::shared_ptr<EventTaskQueue> queue_;
};

TEST_F(TaskQueueTest, PriorityThenArrivalWithinCascade) {
  for (bool tryPop : {false, true}) {
    SCOPED_TRACE(tryPop ? "TryPop" : "Pop");
    tryPop_ = tryPop;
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
}

TEST_F(TaskQueueTest, EmptyQueue) {
  EXPECT_FALSE(queue_->Pop().has_value());
  EXPECT_EQ(queue_->Size(), 0u);
  auto root = NewRoot();
  PushFor(root, "a");
  EXPECT_EQ(PopName(), "a");
  EXPECT_FALSE(queue_->Pop().has_value());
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

// The first pop draws its cascade uniformly: over many rounds each of
// three queued cascades comes first about a third of the time (the bounds
// are more than seven standard deviations wide).
TEST_F(TaskQueueTest, FirstCascadeIsDrawnUniformly) {
  constexpr int kRounds = 3000;
  std::map<std::string, int> firsts;
  for (int run = 0; run < kRounds; ++run) {
    queue_->Clear();
    for (const char* name : {"a", "b", "c"}) PushFor(NewRoot(), name);
    ++firsts[PopName()];
  }
  ASSERT_EQ(firsts.size(), 3u);
  for (const auto& [name, count] : firsts) {
    EXPECT_GT(count, kRounds / 3 - 200) << name;
    EXPECT_LT(count, kRounds / 3 + 200) << name;
  }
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
  EXPECT_FALSE(queue_->Pop().has_value());
}

TEST_F(TaskQueueTest, EmptiedCascadesLeaveNothingBehind) {
  std::vector<RootMonitorPtr> roots;
  for (int i = 0; i < 3000; ++i) {
    roots.push_back(NewRoot());
    PushFor(roots.back(), "a");
    PushFor(roots.back()->NewChildMonitor(0), "b");
  }
  EXPECT_EQ(queue_->CascadeCount(), 3000u);
  for (int i = 0; i < 6000; ++i) ASSERT_TRUE(queue_->Pop().has_value());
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

// Pushes beyond the inbox take the lock. Whether a task went through the
// inbox or straight into its cascade's queue, and whatever pops came in
// between, each pop yields the cascade's queued task of smallest priority,
// earliest pushed among equals.
TEST_F(TaskQueueTest, OrderHoldsPastTheInbox) {
  constexpr int kTasks = 4 * static_cast<int>(EventTaskQueue::kInbox) + 7;
  for (int popEvery : {0, 5, 300}) {
    SCOPED_TRACE(popEvery);
    auto root = NewRoot();
    std::set<std::pair<int64_t, int>> queued;  // (priority, push index)
    auto pushed = [&](int64_t priority, int index) {
      PushFor(priority < 0 ? MonitorPtr(root) : root->NewChildMonitor(priority),
              std::to_string(index));
      queued.emplace(priority < 0 ? 0 : priority, index);
    };
    auto popped = [&] {
      std::optional<EventTask> t = queue_->Pop();
      ASSERT_TRUE(t.has_value());
      ASSERT_FALSE(queued.empty());
      EXPECT_EQ(std::stoi(t->event()->Name()), queued.begin()->second);
      queued.erase(queued.begin());
    };
    pushed(-1, 0);
    for (int i = 1; i <= kTasks; ++i) {
      pushed((i * 7) % 3, i);
      if (popEvery > 0 && i % popEvery == 0) popped();
      ASSERT_EQ(queue_->Size(), queued.size());
    }
    while (!queued.empty()) popped();
    EXPECT_FALSE(queue_->Pop().has_value());
    EXPECT_EQ(queue_->Size(), 0u);
    EXPECT_EQ(queue_->CascadeCount(), 0u);
  }
}

// Several threads push into cascades of their own while one thread pops:
// every task comes out exactly once, each cascade's in push order.
TEST_F(TaskQueueTest, ConcurrentPushesKeepEachCascadesOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 3 * static_cast<int>(EventTaskQueue::kInbox);
  std::vector<RootMonitorPtr> roots;
  for (int t = 0; t < kThreads; ++t) roots.push_back(NewRoot());
  std::vector<std::vector<MonitorPtr>> monitors(kThreads);
  std::vector<std::vector<EventPtr>> events(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      monitors[t].push_back(i == 0 ? MonitorPtr(roots[t]) : roots[t]->NewChildMonitor(0));
      events[t].push_back(MakeEvent(std::to_string(t) + ":" + std::to_string(i), "k"));
      (void)monitors[t].back()->Activate(events[t].back());
    }
  }
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue_->Push(EventTask(nullptr, monitors[t][i]));
    });
  }
  std::vector<int> next(kThreads, 0);
  int total = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (total < kThreads * kEach) {
    std::optional<EventTask> task = queue_->Pop();
    if (!task) {
      // A lost task would keep this loop waiting for ever.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "popped only " << total;
      continue;
    }
    const std::string& name = task->event()->Name();
    const int t = std::stoi(name.substr(0, name.find(':')));
    ASSERT_EQ(std::stoi(name.substr(name.find(':') + 1)), next[t]) << name;
    ++next[t];
    ++total;
  }
  for (std::thread& th : pushers) th.join();
  EXPECT_FALSE(queue_->Pop().has_value());
  EXPECT_EQ(queue_->Size(), 0u);
  for (const RootMonitorPtr& root : roots) EXPECT_EQ(root->QueuedTasks(), 0);
}

TEST_F(TaskQueueTest, FinishWithQueuedTasksIsAnInternalError) {
  auto root = NewRoot();
  PushFor(root, "a");
  PushFor(root->NewChildMonitor(0), "b");
  EXPECT_EQ(PopName(), "a");
  // The cascade must not finish while a task of it still waits.
  Error err = queue_->CascadeFinished(*root);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Finished monitor left events behind");
  EXPECT_EQ(PopName(), "b");
  EXPECT_FALSE(queue_->CascadeFinished(*root));
}

// The queue is typed on the engine's task: anything else is refused when the
// program is compiled, not at run time.
struct Foreign {
  void HandleError(const Error&) {}
  Error Run() { return nullptr; }
};
static_assert(pool::PoolTask<Foreign>);
static_assert(!std::is_invocable_v<decltype(&EventTaskQueue::Push), EventTaskQueue&, Foreign>);
static_assert(std::is_invocable_v<decltype(&EventTaskQueue::Push), EventTaskQueue&, EventTask>);

TEST(TaskError, Text) {
  auto pump = pubsub::NewEventPump();
  auto root = NewRootMonitor(nullptr, AllowAllScope(), pump);
  auto e1 = MakeEvent("e1", "k");
  auto e2 = MakeEvent("e2", "k");
  (void)root->Activate(e1);
  auto child = root->NewChildMonitor(0);
  (void)child->Activate(e2);

  TaskError one({{"r1", NewError("boom")}}, e2, child);
  TaskError two({{"b", NewError("bee")}, {"a", NewError("ay")}}, e2, child);
  (void)child->Finish();
  EXPECT_EQ(one.Text(), "Taskerror:\ne1 -> e2 -> r1 : boom");
  EXPECT_EQ(two.Text(), "Taskerrors:\ne1 -> e2 -> a : ay\ne1 -> e2 -> b : bee");
  (void)root->Finish();
}

}  // namespace
}  // namespace ovra::engine
