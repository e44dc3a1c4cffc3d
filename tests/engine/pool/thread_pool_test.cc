#include "engine/pool/thread_pool.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ovra::engine::pool {
namespace {

using namespace std::chrono_literals;

// Runs a function; returns its error.
class FnTask {
 public:
  explicit FnTask(std::function<Error()> fn, std::atomic<int>* handled = nullptr,
                  Error* seen = nullptr)
      : fn_(std::move(fn)), handled_(handled), seen_(seen) {}
  Error Run() { return fn_(); }
  void HandleError(const Error& e) {
    if (seen_) *seen_ = e;
    if (handled_) (*handled_)++;
  }

 private:
  std::function<Error()> fn_;
  std::atomic<int>* handled_;
  Error* seen_;
};

// A plain FIFO queue, locked per operation.
class FifoQueue final : public TaskQueue<FnTask> {
 public:
  void Clear() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.clear();
    }
    Changed();
  }
  std::optional<FnTask> Pop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (tasks_.empty()) return std::nullopt;
    FnTask t = std::move(tasks_.front());
    tasks_.pop_front();
    return t;
  }
  void Push(FnTask t) override {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(t));
  }
  size_t Size() override {
    std::lock_guard<std::mutex> lock(mu_);
    return tasks_.size();
  }

 private:
  std::mutex mu_;
  std::deque<FnTask> tasks_;
};

using Pool = ThreadPool<FnTask>;

std::shared_ptr<Pool> NewPool() {
  return NewThreadPoolWithQueue<FnTask>(std::make_shared<FifoQueue>());
}

FnTask Counting(std::atomic<int>* n) {
  return FnTask([n] {
    (*n)++;
    return Error();
  });
}

// A task that counts itself in *ran and, below depth 6, adds two such tasks
// one level deeper: 127 tasks from depth 0. Each first waits `pause`.
FnTask TaskTree(Pool* pool, std::atomic<int>* ran, int depth,
                std::chrono::microseconds pause = 0us) {
  return FnTask([=] {
    if (pause > 0us) std::this_thread::sleep_for(pause);
    (*ran)++;
    if (depth < 6) {
      pool->AddTask(TaskTree(pool, ran, depth + 1, pause));
      pool->AddTask(TaskTree(pool, ran, depth + 1, pause));
    }
    return Error();
  });
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(ThreadPool, NewPoolIsStopped) {
  Pool pool(std::make_shared<FifoQueue>());
  EXPECT_EQ(pool.Status(), "Stopped");
  EXPECT_EQ(pool.WorkerCount(), 0u);
}

TEST(ThreadPool, GrowShrinkAndWorkerIds) {
  auto pool = NewPool();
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
  auto pool = NewPool();
  for (int round = 0; round < 20; round++) {
    pool->SetWorkerCount(4, false);
    pool->SetWorkerCount(1, false);  // stops pending, not awaited
    pool->SetWorkerCount(3, false);
    pool->WaitAll();
    // The one worker of the four that still has to stop is not awaited:
    // give it time to go (a loaded machine may need more than a moment),
    // then let any wrongly stopped worker go too.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool->WorkerCount() > 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(2ms);
    ASSERT_EQ(pool->WorkerCount(), 3u) << "round " << round;
  }
  // A join under way is replaced by a new count, too.
  std::latch release(1);
  pool->AddTask(FnTask([&] {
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
  auto pool = NewPool();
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

TEST(ThreadPool, WaitAllCoversTasksAddedByTasks) {
  for (int workers = 1; workers <= 4; workers++) {
    auto pool = NewPool();
    pool->SetWorkerCount(workers, false);
    std::atomic<int> ran{0};
    // The short pause lets the queue run empty while tasks that will add
    // more still run.
    pool->AddTask(TaskTree(pool.get(), &ran, 0, 50us));
    pool->WaitAll();
    EXPECT_EQ(ran.load(), 127) << workers << " workers";
    EXPECT_EQ(pool->Status(), "Running");
    pool->JoinAll();
  }
}

TEST(ThreadPool, WaitAllWakesWhenTheQueueIsClearedBehindThePoolsBack) {
  auto queue = std::make_shared<FifoQueue>();
  Pool pool(queue);
  pool.SetWorkerCount(2, false);
  pool.WaitAll();
  // A worker woken by the notification that ended WaitAll looks at the
  // queue once more before it sleeps again; let that pass.
  std::this_thread::sleep_for(50ms);
  std::atomic<int> ran{0};
  queue->Push(Counting(&ran));  // directly: no worker is woken for it
  std::promise<void> waited;
  std::thread waiter([&] {
    pool.WaitAll();
    waited.set_value();
  });
  auto done = waited.get_future();
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  queue->Clear();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  waiter.join();
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPool, StopDropsQueuedWorkAndWaitsForRunningTasks) {
  struct Case {
    const char* name;
    std::chrono::milliseconds hold;   // how long the running task takes
    std::chrono::milliseconds grace;  // what Stop allows it
    bool stopped;                     // Stop's answer
  };
  const Case cases[] = {
      {"ReturnsInTime", 20ms, 5000ms, true},
      {"OutlivesGrace", 400ms, 50ms, false},
  };
  for (const Case& c : cases) {
    auto pool = NewPool();
    pool->SetWorkerCount(2, false);
    std::atomic<int> ran{0};
    std::latch started(1);
    pool->AddTask(FnTask([&] {
      started.count_down();
      std::this_thread::sleep_for(c.hold);
      ran++;
      return Error();
    }));
    started.wait();
    // The second worker may take one of these before Stop; the rest stay
    // queued and are dropped.
    for (int i = 0; i < 50; i++) {
      pool->AddTask(FnTask([&] {
        std::this_thread::sleep_for(5ms);
        ran++;
        return Error();
      }));
    }
    EXPECT_EQ(pool->Stop(c.grace), c.stopped) << c.name;
    EXPECT_FALSE(pool->AddTask(Counting(&ran))) << c.name;
    if (c.stopped) {
      EXPECT_EQ(pool->Status(), "Stopped") << c.name;
      EXPECT_EQ(pool->WorkerCount(), 0u) << c.name;
    } else {
      EXPECT_EQ(pool->Status(), "Stopping") << c.name;
      EXPECT_EQ(pool->WorkerCount(), 1u) << c.name;
      pool->JoinAll();  // the held worker stops once its task returns
    }
    EXPECT_LE(ran.load(), 2) << c.name;
    EXPECT_GE(ran.load(), 1) << c.name;
    // A stopped pool starts again.
    const int before = ran.load();
    pool->SetWorkerCount(1, false);
    EXPECT_TRUE(pool->AddTask(Counting(&ran))) << c.name;
    pool->WaitAll();
    EXPECT_EQ(ran.load(), before + 1) << c.name;
    pool->JoinAll();
  }
}

TEST(ThreadPool, RunUntilRunsQueuedTasksOnTheCallingThread) {
  auto pool = NewPool();  // no workers: only the waiting thread can run them
  std::atomic<int> ran{0};
  std::vector<std::thread::id> ranOn;
  std::mutex mu;
  for (int i = 0; i < 3; i++) {
    pool->AddTask(FnTask([&] {
      std::lock_guard<std::mutex> l(mu);
      ranOn.push_back(std::this_thread::get_id());
      ran++;
      return Error();
    }));
  }
  EXPECT_TRUE(pool->RunUntil([&] { return ran.load() == 3; }));
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));

  // A sleeping RunUntil wakes for a new task, and gives up when stopped.
  std::promise<bool> result;
  std::thread waiter([&] { result.set_value(pool->RunUntil([&] { return ran.load() == 5; })); });
  auto answer = result.get_future();
  pool->AddTask(Counting(&ran));
  for (int i = 0; i < 5000 && ran.load() < 4; i++) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
  EXPECT_TRUE(pool->Stop(1s));
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  waiter.join();
}

TEST(ThreadPool, TasksAddedByTasksRunBeforeJoinReturns) {
  auto pool = NewPool();
  pool->SetWorkerCount(3, false);
  std::atomic<int> ran{0};
  pool->AddTask(TaskTree(pool.get(), &ran, 0));
  pool->JoinAll();
  EXPECT_EQ(ran.load(), 127);
  EXPECT_EQ(pool->Status(), "Stopped");
}

TEST(ThreadPool, JoinAllDrainsQueueAndReportsStopping) {
  auto pool = NewPool();
  pool->SetWorkerCount(2, false);
  std::latch release(1);
  std::atomic<int> ran{0};
  pool->AddTask(FnTask([&] {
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
  auto pool = NewPool();
  std::atomic<int> handled{0};
  std::atomic<int> ran{0};
  Error seen;
  Error boom = NewError("boom");
  pool->AddTask(FnTask([&] { return boom; }, &handled, &seen));
  pool->AddTask(Counting(&ran));
  pool->SetWorkerCount(1, false);
  pool->WaitAll();
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(seen, boom);
  EXPECT_EQ(ran.load(), 1);
  pool->JoinAll();
}

TEST(ThreadPool, TooManyCallbackFiresOncePerCrossing) {
  auto pool = NewPool();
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
  auto pool = NewPool();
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
  auto pool = NewPool();
  std::atomic<int> ran{0};
  pool->SetTooManyThreshold(1);
  pool->SetTooManyCallback([&] { pool->AddTask(Counting(&ran)); });
  pool->AddTask(Counting(&ran));
  pool->SetWorkerCount(2, false);
  pool->JoinAll();
  EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadPool, IdlePoolBurnsNoCpu) {
  auto pool = NewPool();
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
  auto pool = NewPool();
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

// Bursts pushed while every worker sleeps: a burst of k tasks that can
// only finish together (each waits until all k have started) needs k
// workers woken, so a wake-up skipped for a worker still asleep shows as a
// burst that never completes.
TEST(ThreadPool, BurstsWakeAsManySleepingWorkersAsTheyNeed) {
  auto pool = NewPool();
  pool->SetWorkerCount(4, false);
  for (int k : {1, 2, 3, 4, 4, 3, 2, 4}) {
    SCOPED_TRACE("burst of " + std::to_string(k));
    // Longer than any worker watches the queue before it sleeps.
    std::this_thread::sleep_for(5ms);
    std::atomic<int> started{0};
    std::atomic<int> together{0};
    for (int i = 0; i < k; ++i) {
      pool->AddTask(FnTask([&, k] {
        started++;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (started.load() < k && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        if (started.load() >= k) together++;
        return Error();
      }));
    }
    pool->WaitAll();
    EXPECT_EQ(together.load(), k);
  }
  pool->JoinAll();
}

TEST(ThreadPool, WaitAllWithoutWorkersReturns) {
  auto pool = NewPool();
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

TEST(ThreadPool, DestroyingAPoolFinishesItsWorkAndJoinsItsWorkers) {
  std::atomic<int> ran{0};
  std::weak_ptr<FifoQueue> queue_alive;
  {
    auto queue = std::make_shared<FifoQueue>();
    queue_alive = queue;
    Pool pool(queue);
    pool.SetWorkerCount(3, false);
    for (int i = 0; i < 20; i++) {
      pool.AddTask(FnTask([&] {
        std::this_thread::sleep_for(1ms);
        ran++;
        return Error();
      }));
    }
    queue.reset();
  }
  // The destructor returns only once the queued work is done and every
  // worker has ended: nothing of the pool is left running.
  EXPECT_EQ(ran.load(), 20);
  EXPECT_TRUE(queue_alive.expired());
}

TEST(ThreadPool, WaitsCalledFromATaskLeaveTheCallingWorkerOut) {
  auto pool = NewPool();
  pool->SetWorkerCount(2, false);
  std::atomic<int> ran{0};
  std::promise<void> waited, joined;
  pool->AddTask(FnTask([&] {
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

// Two threads hand a running task back and forth so that one always runs:
// in its turn a thread ends its task and starts the next while the other
// thread's task runs. A reader that sums the per-thread counts must never
// see zero then, although each slot it reads may have changed since it
// read the others.
TEST(RunningTasks, CountsOnlyTasksThatRun) {
  constexpr int kTurns = 10000;
  RunningTasks running;
  std::atomic<int> turn{-1};
  std::atomic<uint64_t> readsDone{0};
  auto mover = [&](int me) {
    bool runs = false;
    if (me == 0) {
      running.Started();
      runs = true;
      turn.store(0);
    }
    // Thread 1 moves in the even turns, thread 0 in the odd ones.
    for (int t = me == 0 ? 1 : 0; t < kTurns; t += 2) {
      for (int spins = 0; turn.load() != t; ++spins) {
        if (spins > 1000) std::this_thread::yield();
      }
      if (runs) running.Ended();
      // A while between two tasks, as a thread takes its next one.
      for (int i = 0; i < 200; ++i) (void)turn.load();
      running.Started();
      runs = true;
      // Every 500 turns wait for the reader, so that its reads fall among
      // the moves however the threads are scheduled.
      if ((t + 1) % 500 == 0) {
        while (readsDone.load() < static_cast<uint64_t>((t + 1) / 500)) std::this_thread::yield();
      }
      turn.store(t + 1);
    }
  };
  // One or two tasks run at any moment. A read may also count a task that
  // ended while it read (it never undercounts), but never says zero, and a
  // count wrapped below zero would show as a huge one.
  uint64_t reads = 0;
  std::map<uint64_t, uint64_t> wrong;  // count read -> how often
  std::thread first(mover, 0);
  std::thread second(mover, 1);
  while (turn.load() < 0) std::this_thread::yield();
  while (turn.load() < kTurns) {
    const uint64_t n = running.Count();
    if (n < 1 || n > kTurns) ++wrong[n];
    readsDone.store(++reads);
  }
  first.join();
  second.join();
  EXPECT_GE(reads, static_cast<uint64_t>(kTurns / 500));
  EXPECT_TRUE(wrong.empty()) << "of " << reads << " reads, " << wrong.size()
                             << " wrong values, the first " << wrong.begin()->first;
  EXPECT_EQ(running.Count(), 2u);
}

}  // namespace
}  // namespace ovra::engine::pool
