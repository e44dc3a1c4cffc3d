#include "engine/pool/thread_pool.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ovra::engine::pool {
namespace {

using namespace std::chrono_literals;

// A plain FIFO queue, locked per operation.
class FifoQueue final : public TaskQueue {
 public:
  void Clear() override {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.clear();
  }
  std::shared_ptr<Task> Pop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (tasks_.empty()) return nullptr;
    auto t = std::move(tasks_.front());
    tasks_.pop_front();
    return t;
  }
  void Push(std::shared_ptr<Task> t) override {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(t));
  }
  size_t Size() override {
    std::lock_guard<std::mutex> lock(mu_);
    return tasks_.size();
  }

 private:
  std::mutex mu_;
  std::deque<std::shared_ptr<Task>> tasks_;
};

// Runs a function; returns its error.
class FnTask final : public Task {
 public:
  explicit FnTask(std::function<Error()> fn, std::atomic<int>* handled = nullptr,
                  Error* seen = nullptr)
      : fn_(std::move(fn)), handled_(handled), seen_(seen) {}
  Error Run() override { return fn_(); }
  void HandleError(const Error& e) override {
    if (seen_) *seen_ = e;
    if (handled_) (*handled_)++;
  }

 private:
  std::function<Error()> fn_;
  std::atomic<int>* handled_;
  Error* seen_;
};

std::shared_ptr<Task> Counting(std::atomic<int>* n) {
  return std::make_shared<FnTask>([n] {
    (*n)++;
    return Error();
  });
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(ThreadPool, NewPoolIsStopped) {
  ThreadPool pool(std::make_shared<FifoQueue>());
  EXPECT_EQ(pool.Status(), "Stopped");
  EXPECT_EQ(pool.WorkerCount(), 0u);
}

TEST(ThreadPool, GrowShrinkAndWorkerIds) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  pool->SetWorkerCount(4, false);
  EXPECT_EQ(pool->Status(), "Running");
  EXPECT_EQ(pool->WorkerIDs(), (std::vector<uint64_t>{0, 1, 2, 3}));

  pool->SetWorkerCount(2, true);
  EXPECT_EQ(pool->WorkerCount(), 2u);
  EXPECT_EQ(pool->Status(), "Running");

  pool->SetWorkerCount(-1, true);
  EXPECT_EQ(pool->WorkerCount(), 0u);
  EXPECT_EQ(pool->Status(), "Stopped");

  pool->SetWorkerCount(2, false);
  EXPECT_EQ(pool->WorkerIDs(), (std::vector<uint64_t>{4, 5}));
  pool->JoinAll();
}

TEST(ThreadPool, LatestWorkerCountWins) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  for (int round = 0; round < 20; round++) {
    pool->SetWorkerCount(4, false);
    pool->SetWorkerCount(1, false);  // stops pending, not awaited
    pool->SetWorkerCount(3, false);
    pool->WaitAll();
    std::this_thread::sleep_for(2ms);  // let any wrongly stopped worker go
    ASSERT_EQ(pool->WorkerCount(), 3u) << "round " << round;
  }
  // A join under way is replaced by a new count, too.
  std::latch release(1);
  pool->AddTask(std::make_shared<FnTask>([&] {
    release.wait();
    return Error();
  }));
  std::thread joiner([&] { pool->JoinAll(); });
  while (pool->Status() != "Stopping") std::this_thread::sleep_for(1ms);
  pool->SetWorkerCount(2, false);
  release.count_down();
  joiner.join();
  pool->WaitAll();
  EXPECT_EQ(pool->Status(), "Running");
  EXPECT_EQ(pool->WorkerCount(), 2u);
  pool->JoinAll();
}

TEST(ThreadPool, RunsTasksFromManyThreads) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  pool->SetWorkerCount(4, false);
  std::atomic<int> ran{0};
  constexpr int kProducers = 4, kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; i++) pool->AddTask(Counting(&ran));
    });
  }
  for (auto& t : producers) t.join();
  pool->WaitAll();
  EXPECT_EQ(ran.load(), kProducers * kPerProducer);
  EXPECT_EQ(pool->Status(), "Running");
  pool->JoinAll();
}

TEST(ThreadPool, TasksAddedByTasksRunBeforeJoinReturns) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  pool->SetWorkerCount(3, false);
  std::atomic<int> ran{0};
  // Each task adds two children down to depth 6: 127 tasks in all.
  std::function<std::shared_ptr<Task>(int)> make = [&](int depth) -> std::shared_ptr<Task> {
    return std::make_shared<FnTask>([&, depth] {
      ran++;
      if (depth < 6) {
        pool->AddTask(make(depth + 1));
        pool->AddTask(make(depth + 1));
      }
      return Error();
    });
  };
  pool->AddTask(make(0));
  pool->JoinAll();
  EXPECT_EQ(ran.load(), 127);
  EXPECT_EQ(pool->Status(), "Stopped");
}

TEST(ThreadPool, JoinAllDrainsQueueAndReportsStopping) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  pool->SetWorkerCount(2, false);
  std::latch release(1);
  std::atomic<int> ran{0};
  pool->AddTask(std::make_shared<FnTask>([&] {
    release.wait();
    ran++;
    return Error();
  }));
  for (int i = 0; i < 50; i++) pool->AddTask(Counting(&ran));
  std::thread joiner([&] { pool->JoinAll(); });
  bool saw_stopping = false;
  for (int i = 0; i < 2000 && !saw_stopping; i++) {
    saw_stopping = pool->Status() == "Stopping";
    if (!saw_stopping) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(saw_stopping);
  release.count_down();
  joiner.join();
  EXPECT_EQ(ran.load(), 51);
  EXPECT_EQ(pool->Status(), "Stopped");
  EXPECT_EQ(pool->WorkerCount(), 0u);
}

TEST(ThreadPool, FailedTaskGetsHandleErrorOnceAndWorkerGoesOn) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  std::atomic<int> handled{0};
  std::atomic<int> ran{0};
  Error seen;
  Error boom = NewError("boom");
  pool->AddTask(std::make_shared<FnTask>([&] { return boom; }, &handled, &seen));
  pool->AddTask(Counting(&ran));
  pool->SetWorkerCount(1, false);
  pool->WaitAll();
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(seen, boom);
  EXPECT_EQ(ran.load(), 1);
  pool->JoinAll();
}

TEST(ThreadPool, TooManyCallbackFiresOncePerCrossing) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  std::atomic<int> too_many{0};
  pool->SetTooManyThreshold(2);
  pool->SetTooManyCallback([&] { too_many++; });
  std::atomic<int> ran{0};
  // No workers yet, so the queue only grows.
  pool->AddTask(Counting(&ran));
  EXPECT_EQ(too_many.load(), 0);
  pool->AddTask(Counting(&ran));
  EXPECT_EQ(too_many.load(), 1);
  pool->AddTask(Counting(&ran));
  EXPECT_EQ(too_many.load(), 1);
  // A worker drains the queue and finds it empty, which re-arms the trigger.
  pool->SetWorkerCount(1, false);
  pool->JoinAll();
  EXPECT_EQ(ran.load(), 3);
  pool->AddTask(Counting(&ran));
  EXPECT_EQ(too_many.load(), 1);
  pool->AddTask(Counting(&ran));
  EXPECT_EQ(too_many.load(), 2);
  pool->SetWorkerCount(1, false);
  pool->JoinAll();
}

TEST(ThreadPool, TooFewCallbackFiresWhenQueueDrains) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  std::atomic<int> too_few{0};
  pool->SetTooFewCallback([&] { too_few++; });
  pool->SetWorkerCount(1, false);  // the idle worker found the queue empty
  EXPECT_EQ(too_few.load(), 1);
  std::atomic<int> ran{0};
  pool->AddTask(Counting(&ran));  // re-arms
  pool->WaitAll();
  EXPECT_EQ(too_few.load(), 2);
  pool->WaitAll();
  EXPECT_EQ(too_few.load(), 2);
  pool->JoinAll();
}

TEST(ThreadPool, CallbackMayAddTasks) {
  // Callbacks run without pool locks, so they can use the pool.
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  std::atomic<int> ran{0};
  pool->SetTooManyThreshold(1);
  pool->SetTooManyCallback([&] { pool->AddTask(Counting(&ran)); });
  pool->AddTask(Counting(&ran));
  pool->SetWorkerCount(2, false);
  pool->JoinAll();
  EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadPool, IdlePoolBurnsNoCpu) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  pool->SetWorkerCount(4, false);
  std::atomic<int> ran{0};
  pool->AddTask(Counting(&ran));
  pool->WaitAll();
  double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(300ms);
  double used = ProcessCpuSeconds() - before;
  EXPECT_LT(used, 0.03) << "idle workers used " << used << " s of CPU in 0.3 s";
  pool->JoinAll();
}

TEST(ThreadPool, NoLostWakeupsAcrossResizes) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  std::atomic<int> ran{0};
  int added = 0;
  for (int round = 0; round < 50; round++) {
    pool->SetWorkerCount(1 + round % 4, round % 2 == 0);
    for (int i = 0; i < 40; i++, added++) pool->AddTask(Counting(&ran));
    if (round % 5 == 4) {
      pool->JoinAll();
      EXPECT_EQ(ran.load(), added);
    }
  }
  pool->SetWorkerCount(2, false);
  pool->JoinAll();
  EXPECT_EQ(ran.load(), added);
}

TEST(ThreadPool, WaitAllWithoutWorkersReturns) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  std::atomic<int> ran{0};
  pool->AddTask(Counting(&ran));
  pool->WaitAll();
  pool->JoinAll();  // no workers: returns, the task stays queued
  EXPECT_EQ(ran.load(), 0);
  pool->SetWorkerCount(1, false);
  pool->WaitAll();
  EXPECT_EQ(ran.load(), 1);
  pool->JoinAll();
}

TEST(ThreadPool, DestroyingAPoolStopsItsWorkers) {
  std::atomic<int> ran{0};
  std::weak_ptr<TaskQueue> queue_alive;
  {
    auto queue = std::make_shared<FifoQueue>();
    queue_alive = queue;
    ThreadPool pool(queue);
    pool.SetWorkerCount(3, false);
    for (int i = 0; i < 20; i++) pool.AddTask(Counting(&ran));
  }
  // The workers finish the queued work, then end and release the state.
  for (int i = 0; i < 5000 && !queue_alive.expired(); i++) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(queue_alive.expired());
  EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPool, WaitsCalledFromATaskLeaveTheCallingWorkerOut) {
  auto pool = NewThreadPoolWithQueue(std::make_shared<FifoQueue>());
  pool->SetWorkerCount(2, false);
  std::atomic<int> ran{0};
  std::promise<void> waited, joined;
  pool->AddTask(std::make_shared<FnTask>([&] {
    pool->WaitAll();
    waited.set_value();
    pool->AddTask(Counting(&ran));  // queued work still runs after a join
    pool->JoinAll();
    joined.set_value();
    return Error();
  }));
  EXPECT_EQ(waited.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(joined.get_future().wait_for(10s), std::future_status::ready);
  pool->JoinAll();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool->Status(), "Stopped");
}

}  // namespace
}  // namespace ovra::engine::pool
