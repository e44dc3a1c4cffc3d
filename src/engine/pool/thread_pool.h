// The thread pool that runs the processor's tasks.
//
// A variable number of worker threads take tasks from a pluggable queue. The
// worker count is the processor's running state: no workers means stopped.
// The pool can grow and shrink, wait until all work is done (`WaitAll`),
// join (`JoinAll`: finish the queued work, then stop every worker) and stop
// (`Stop`: drop the queued work, give running tasks a grace period). Load
// callbacks fire when the queue grows to a threshold or drains below one.
//
// Design: all of the pool's state sits behind one mutex, and every thread
// that waits for the pool (idle workers, callers of SetWorkerCount, WaitAll,
// JoinAll and Stop, threads that help while they wait, see `RunUntil`)
// waits on one condition variable with a predicate over that state. Pushes
// and the takes of busy workers use the queue without the pool's mutex; a
// thread about to sleep counts itself as a sleeper before it looks at the
// queue's size (under the mutex), and a push looks at the sleepers after
// its task is queued, so a sleeper never misses a push. A push wakes
// somebody only when a thread sleeps, no worker watches the queue and no
// earlier notification is still on its way; a worker that takes a task
// wakes the next sleeper when more work waits and nobody watches. A busy
// pool makes no wake-up calls at all. A queue emptied behind the
// pool's back (TaskQueue::Clear called directly) reports it through
// `TaskQueue::Changed`, so no wait ever needs a time-out.
//
// The pool is typed on its task: tasks are values of one type, moved into
// the queue and out to a worker, so no task needs its own allocation and no
// cast is ever needed. Nothing on a worker's path throws: a task reports
// failure only by returning an error, which the worker hands to the task's
// `HandleError`.
//
// Workers are joined, never detached: a worker that stops (shrink, join,
// stop) leaves its thread handle for the next SetWorkerCount, JoinAll, Stop
// or the destructor to join. Only `Stop` may leave workers behind: one whose
// task does not return within the grace period keeps running, and the
// caller decides what to do (the tool exits the process).
//
// Lock order: the pool's mutex, then the queue's own lock (innermost). No
// lock is held while a task or a load callback runs.
#ifndef OVRA_ENGINE_POOL_THREAD_POOL_H_
#define OVRA_ENGINE_POOL_THREAD_POOL_H_

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/pool/sync.h"
#include "value/error.h"

namespace ovra::engine::pool {

// A unit of work: a movable value whose `Run` reports failure only by
// returning an error; the worker then calls `HandleError` with that error.
template <class T>
concept PoolTask = std::movable<T> && requires(T& t, const Error& e) {
  { t.Run() } -> std::same_as<Error>;
  t.HandleError(e);
};

// Where tasks wait. The pool calls it only with its own mutex held, so an
// implementation needs a lock only if it is also used directly (as the
// engine's queue is, by its tests and diagnostics). A queue that changes
// outside the pool (Clear called directly) calls Changed() afterwards, so
// that threads waiting for the pool look again.
template <PoolTask T>
class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  virtual void Clear() = 0;
  // The next task, or nothing.
  virtual std::optional<T> Pop() = 0;
  // Pop for a thread that can as well look again later: a queue whose lock
  // is held by another thread may return nothing at once instead of
  // waiting for it.
  virtual std::optional<T> TryPop() { return Pop(); }
  virtual void Push(T task) = 0;
  virtual size_t Size() = 0;
  // Whether a pop may find a task now: what a thread watching for work
  // looks at in a loop. A queue whose Size is costly to read for such a
  // loop gives a cheaper answer; it may say false for a moment after a
  // push (until the push is complete), never true when nothing is queued
  // for longer than that.
  virtual bool HasWork() { return Size() > 0; }

  // Set by the pool that runs this queue, before any worker starts.
  void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

 protected:
  // REQUIRES: none of the queue's own locks is held (the listener takes the
  // pool's mutex, which comes first in the lock order).
  void Changed() {
    if (listener_) listener_();
  }

 private:
  std::function<void()> listener_;
};

inline constexpr char kStatusRunning[] = "Running";
inline constexpr char kStatusStopping[] = "Stopping";
inline constexpr char kStatusStopped[] = "Stopped";

// The number of tasks running on any thread. Every task changes it twice,
// so one counter would be a line that every worker writes for every task;
// instead each thread counts the tasks it starts and ends in a slot (a
// cache line) of its own, and a reader sums the slots. The ends are summed
// before the starts, so a sum of zero means that at the moment between the
// two passes no task was running: each task is counted as running (once)
// or not at all, and one running then is always counted. (A task that ran
// only during the passes may be counted too: the sum can be too high for
// a moment, never too low.)
class RunningTasks {
 public:
  void Started() { Mine().starts.fetch_add(1, std::memory_order_seq_cst); }
  void Ended() { Mine().ends.fetch_add(1, std::memory_order_seq_cst); }

  uint64_t Count() const {
    uint64_t ends = 0;
    for (const Slot& s : slots_) ends += s.ends.load(std::memory_order_seq_cst);
    uint64_t starts = 0;
    for (const Slot& s : slots_) starts += s.starts.load(std::memory_order_seq_cst);
    return starts - ends;
  }

 private:
  // Threads share a slot only beyond kSlots threads, which costs sharing
  // its line, nothing else.
  static constexpr size_t kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<uint64_t> starts{0};
    std::atomic<uint64_t> ends{0};
  };
  Slot& Mine() {
    static std::atomic<size_t> next{0};
    thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slots_[mine];
  }
  Slot slots_[kSlots];
};

template <PoolTask T>
class ThreadPool {
 public:
  using Queue = TaskQueue<T>;

  // A pool over `queue` with no workers (status "Stopped").
  // REQUIRES: queue is not null and is run by no other pool.
  explicit ThreadPool(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
    queue_->SetChangeListener([this] { Notify(); });
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Finishes the queued work and joins every worker, as JoinAll does.
  // REQUIRES: not called from a task of this pool, and no task is stuck
  // (after a Stop that returned false, the process must end instead).
  ~ThreadPool() {
    JoinAll();
    ReapExited();
  }

  // Queues `task` and wakes a worker if none is awake to take it. Any
  // thread may call it, including workers running tasks. Returns false, and
  // drops the task, once Stop has been called (until the next
  // SetWorkerCount). With `wake` false nobody is woken: for a caller that
  // takes the task itself through RunUntil right away.
  bool AddTask(T task, bool wake = true) EXCLUDES(mu_) {
    if (!regulated_.load(std::memory_order_acquire)) {
      // The common case: the queue locks itself, and the mutex is taken
      // only when a sleeping thread must be woken. A push racing with Stop
      // may stay queued (it is dropped with the queue).
      if (stopped_.load(std::memory_order_acquire)) return false;
      queue_->Push(std::move(task));
      if (wake && sleepers_.load(std::memory_order_seq_cst) > 0 &&
          spinning_.load(std::memory_order_seq_cst) == 0) {
        Wake w = Wake::kNone;
        {
          MutexLock l(mu_);
          w = PlanWake();
        }
        // Told after the mutex is released, so that the woken thread does
        // not at once block on the mutex this thread still holds (which
        // would cost this thread a second system call to hand it over).
        Send(w);
      }
      return true;
    }
    std::function<void()> callback;
    {
      MutexLock l(mu_);
      if (phase_ == Phase::kStop) return false;
      queue_->Push(std::move(task));
      {
        int64_t size = static_cast<int64_t>(queue_->Size());
        if (too_few_triggered_ && size > too_few_threshold_) too_few_triggered_ = false;
        if (!too_many_triggered_ && size >= too_many_threshold_) {
          too_many_triggered_ = true;
          callback = too_many_callback_;
        }
      }
      if (wake) Send(PlanWake());
    }
    if (callback) callback();
    return true;
  }

  // Grows or shrinks the worker set to `count` (0 when negative). Growing
  // starts workers with the next ids. The request replaces a pending shrink,
  // a join or a stop under way, so the pool ends with `count` workers.
  // Shrinking stops surplus workers as they come to take work, never
  // interrupting a running task; with `wait` it returns once the surplus
  // workers have stopped (or another call changed the target). When count
  // > 0 it returns only once at least one worker is idle. If the system
  // refuses to start more threads, the pool keeps the workers it has. Called
  // from a task of this pool, the waits leave the calling worker out.
  void SetWorkerCount(int64_t count, bool wait) EXCLUDES(mu_) {
    const size_t target = count < 0 ? 0 : static_cast<size_t>(count);
    const size_t self = SelfWorker();
    {
      MutexLock l(mu_);
      phase_ = Phase::kRun;
      const size_t live = workers_.size();
      to_stop_ = live > target ? live - target : 0;
      PhaseChanged();
      const uint64_t epoch = ++epoch_;
      while (workers_.size() < target) {
        const uint64_t id = next_worker_id_;
        try {
          workers_.emplace(id, std::thread(&ThreadPool::WorkerMain, this, id));
        } catch (const std::system_error&) {
          break;  // out of threads: keep the workers we have
        }
        ++next_worker_id_;
      }
      if (to_stop_ > 0) cv_.NotifyAll();
      AddWaiter(1);
      if (to_stop_ > 0 && wait) {
        cv_.Wait(mu_, [&]() REQUIRES(mu_) {
          return workers_.size() <= std::max(target, self) || epoch_ != epoch;
        });
      }
      if (target > 0) {
        cv_.Wait(mu_, [&]() REQUIRES(mu_) { return idle_ > 0 || workers_.size() <= self; });
      }
      AddWaiter(-1);
    }
    ReapExited();
  }

  // "Stopped" without workers; "Stopping" while a join or a stop is under
  // way; otherwise "Running".
  std::string Status() const EXCLUDES(mu_) {
    MutexLock l(mu_);
    if (workers_.empty()) return kStatusStopped;
    if (phase_ != Phase::kRun) return kStatusStopping;
    return kStatusRunning;
  }

  // Number of live workers.
  size_t WorkerCount() const EXCLUDES(mu_) {
    MutexLock l(mu_);
    return workers_.size();
  }

  // Ids of the live workers, ascending. Ids start at 0 and are never reused.
  std::vector<uint64_t> WorkerIDs() const EXCLUDES(mu_) {
    MutexLock l(mu_);
    std::vector<uint64_t> ids;
    for (const auto& [id, thread] : workers_) ids.push_back(id);
    return ids;
  }

  // Returns when there are no workers, or when every worker is idle, the
  // queue is empty and no task is running anywhere (on a worker or on a
  // thread in RunUntil). Called from a task, the calling worker and the
  // tasks on the calling thread's stack are left out.
  void WaitAll() EXCLUDES(mu_) {
    const size_t self = SelfWorker();
    const size_t mine = SelfRunning();
    MutexLock l(mu_);
    AddWaiter(1);
    cv_.Wait(mu_, [&]() REQUIRES(mu_) { return AllDone(self, mine); });
    AddWaiter(-1);
  }

  // WaitAll that gives up after `timeout`; returns whether the pool was
  // done by then.
  bool WaitAllFor(std::chrono::nanoseconds timeout) EXCLUDES(mu_) {
    const size_t self = SelfWorker();
    const size_t mine = SelfRunning();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock l(mu_);
    AddWaiter(1);
    bool done = cv_.WaitUntil(mu_, deadline, [&]() REQUIRES(mu_) { return AllDone(self, mine); });
    AddWaiter(-1);
    return done;
  }

  // Lets the workers finish the queued work (including tasks that tasks add
  // meanwhile), then stops them all; returns when no worker is left. The
  // status is "Stopping" meanwhile and "Stopped" afterwards, until
  // SetWorkerCount is called again (which also cancels a join under way).
  // A task added after the last worker stopped stays queued for the next
  // start. Called from a task of this pool, it returns once every other
  // worker has stopped; the calling worker stops after its task, once it
  // finds the queue empty.
  void JoinAll() EXCLUDES(mu_) {
    const size_t self = SelfWorker();
    {
      MutexLock l(mu_);
      if (phase_ != Phase::kStop) phase_ = Phase::kJoin;
      PhaseChanged();
      const uint64_t epoch = ++epoch_;
      cv_.NotifyAll();
      AddWaiter(1);
      cv_.Wait(mu_, [&]() REQUIRES(mu_) { return workers_.size() <= self || epoch_ != epoch; });
      AddWaiter(-1);
    }
    ReapExited();
  }

  // Stops the pool without finishing its work: queued tasks are dropped,
  // further AddTask calls are refused, and the workers stop once their
  // running task returns. Waits at most `grace` for that; returns true when
  // every worker has stopped and been joined, false when some task is still
  // running (its worker stops once it returns). SetWorkerCount starts the
  // pool again.
  bool Stop(std::chrono::nanoseconds grace) EXCLUDES(mu_) {
    const size_t self = SelfWorker();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool done;
    {
      MutexLock l(mu_);
      phase_ = Phase::kStop;
      PhaseChanged();
      ++epoch_;
      cv_.NotifyAll();
    }
    // From here on nobody pops or pushes through the pool. The queue's
    // Clear tells the pool (taking its mutex), so it runs without it.
    queue_->Clear();
    {
      MutexLock l(mu_);
      AddWaiter(1);
      done = cv_.WaitUntil(mu_, deadline, [&]() REQUIRES(mu_) { return workers_.size() <= self; });
      AddWaiter(-1);
    }
    ReapExited();
    return done && self == 0;
  }

  // Whether the calling thread is a worker of this pool.
  bool OnWorker() const { return SelfWorker() == 1; }

  // Runs queued tasks on the calling thread until `done()` holds, sleeping
  // while the queue is empty; returns early once Stop has been called. A
  // thread that waits for work the pool's tasks will do (a cascade) calls
  // this instead of blocking, so that waiting never starves the pool of the
  // threads it needs. With `help` false the thread only waits: it watches
  // `done()` for a few microseconds (a short task is over sooner than a
  // sleeping thread could be woken), then sleeps. `done` is evaluated with
  // and without the pool's mutex held, so it should be a cheap atomic read;
  // whoever makes it true must call Notify() afterwards. Returns whether
  // done() held.
  template <class Done>
  bool RunUntil(Done done, bool help = true) EXCLUDES(mu_) {
    if (!help) {
      const auto until = std::chrono::steady_clock::now() + kSpin;
      for (int i = 0;; ++i) {
        if (done()) return true;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
        Relax();
      }
    }
    MutexLock l(mu_);
    for (;;) {
      if (done()) return true;
      if (phase_ == Phase::kStop) return false;
      if (help) {
        if (std::optional<T> task = queue_->Pop()) {
          RunLocked(*task);
          continue;
        }
        ++helpers_asleep_;
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        helpers_sleeping_.fetch_add(1, std::memory_order_seq_cst);
      } else {
        AddWaiter(1);
      }
      cv_.Wait(mu_, [&]() REQUIRES(mu_) {
        return SleepOver(done() || phase_ == Phase::kStop || (help && queue_->Size() > 0));
      });
      if (help) {
        --helpers_asleep_;
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        helpers_sleeping_.fetch_sub(1, std::memory_order_seq_cst);
      } else {
        AddWaiter(-1);
      }
    }
  }

  // Runs `task` on the calling thread, as a worker would, counted as a
  // running task (WaitAll waits for it).
  void RunHere(T task) EXCLUDES(mu_) {
    MutexLock l(mu_);
    RunLocked(task);
  }

  // True when no worker is running a task and the queue is empty: a thread
  // may then run a new task itself without delaying anybody's work.
  bool IsQuiet() const EXCLUDES(mu_) {
    MutexLock l(mu_);
    return running_.Count() == 0 && queue_->Size() == 0;
  }

  // Wakes the threads waiting in RunUntil (and any other waiter) so that
  // they look at their predicates again. Costs one atomic read when nobody
  // sleeps on such a wait (a waiter registers before it looks at its
  // predicate a last time, so either it sees the change or this sees it).
  void Notify() EXCLUDES(mu_) {
    if (waiting_.load(std::memory_order_seq_cst) == 0 &&
        helpers_sleeping_.load(std::memory_order_seq_cst) == 0) {
      return;
    }
    MutexLock l(mu_);
    cv_.NotifyAll();
  }

  // Load regulation. `TooManyCallback` runs once when a push makes the queue
  // size reach `TooManyThreshold` (default 2147483647), and again only after
  // a worker has found the queue below the threshold. `TooFewCallback` runs
  // once when a worker finds the queue size at most `TooFewThreshold`
  // (default 0), and again only after a push made it larger. Callbacks run
  // in the pushing or taking thread without any pool lock held; the
  // defaults do nothing (and cost nothing: the queue is measured only once
  // something has been set).
  void SetTooManyThreshold(int64_t threshold) EXCLUDES(mu_) {
    MutexLock l(mu_);
    too_many_threshold_ = threshold;
    regulated_.store(true, std::memory_order_release);
  }
  void SetTooManyCallback(std::function<void()> callback) EXCLUDES(mu_) {
    MutexLock l(mu_);
    too_many_callback_ = std::move(callback);
    regulated_.store(true, std::memory_order_release);
  }
  void SetTooFewThreshold(int64_t threshold) EXCLUDES(mu_) {
    MutexLock l(mu_);
    too_few_threshold_ = threshold;
    regulated_.store(true, std::memory_order_release);
  }
  void SetTooFewCallback(std::function<void()> callback) EXCLUDES(mu_) {
    MutexLock l(mu_);
    too_few_callback_ = std::move(callback);
    regulated_.store(true, std::memory_order_release);
  }

 private:
  // What the pool as a whole is doing. Surplus workers of a shrink are
  // counted separately (to_stop_), since a shrink does not change the phase.
  enum class Phase {
    kRun,   // workers take tasks and wait for more
    kJoin,  // workers stop once they find the queue empty
    kStop,  // workers stop after their running task; the queue is dropped
  };

  // Which pool's task the current thread is running, and how many of that
  // pool's tasks are on its stack (tasks run inside RunUntil nest).
  struct ThreadRole {
    const void* pool = nullptr;
    bool worker = false;
    size_t running = 0;
  };
  static ThreadRole& Role() {
    thread_local ThreadRole role;
    return role;
  }
  size_t SelfWorker() const { return Role().pool == this && Role().worker ? 1 : 0; }
  size_t SelfRunning() const { return Role().pool == this ? Role().running : 0; }

  // No workers (besides the caller), or every worker idle, no task running
  // (besides the caller's own) and nothing queued.
  bool AllDone(size_t self, size_t mine) REQUIRES(mu_) {
    if (workers_.size() <= self) return true;
    return idle_ + self == workers_.size() && running_.Count() <= mine && queue_->Size() == 0;
  }

  // The end of a sleeper's predicate. Whether the thread goes on or back to
  // sleep, a wake-up sent for a task is spent: either this thread takes the
  // task, or the queue is empty again and the next push must notify anew.
  bool SleepOver(bool ready) REQUIRES(mu_) {
    wake_pending_ = false;
    if (woken_ > 0) --woken_;
    return ready;
  }

  // Before a worker sleeps it watches for a push for a few microseconds,
  // with the mutex released: under a steady stream of tasks the next one
  // comes sooner than a sleeping thread could be woken, and a spinning
  // worker spares the pushing thread the wake-up call. Returns whether a
  // task came; the mutex is held again either way.
  bool SpinForWork() REQUIRES(mu_) {
    spinning_.fetch_add(1, std::memory_order_seq_cst);
    mu_.Unlock();
    bool pushed = false;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0; !pushed; ++i) {
      pushed = queue_->HasWork();
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
      Relax();
    }
    mu_.Lock();
    spinning_.fetch_sub(1, std::memory_order_seq_cst);
    return pushed;
  }
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  static constexpr std::chrono::microseconds kSpin{50};
  static constexpr size_t kMaxSpinners = 2;

  // A worker that has just taken a task wakes a sleeper when more work is
  // queued and nobody watches for it. So a pushing thread wakes somebody
  // only when no worker watches the queue at all; a backlog behind a
  // watcher wakes the sleepers one after another, each woken worker waking
  // the next, and the cost of those wake-ups is borne by the workers, not
  // by the thread that adds the work.
  void WakeAnotherIfNeeded() EXCLUDES(mu_) {
    if (sleepers_.load(std::memory_order_seq_cst) == 0 ||
        spinning_.load(std::memory_order_seq_cst) > 0 || !queue_->HasWork()) {
      return;
    }
    Wake w = Wake::kNone;
    {
      MutexLock l(mu_);
      w = PlanWake();
    }
    Send(w);
  }

  // Who is to be woken for a new task: nobody when a watching worker will
  // take it or wake-ups already on their way cover it (a woken thread takes
  // a task, and a busy worker finds the next by itself).
  enum class Wake { kNone, kOne, kAll };
  Wake PlanWake() REQUIRES(mu_) {
    if (idle_ + helpers_asleep_ == 0) return Wake::kNone;
    if (queue_->Size() <= spinning_.load(std::memory_order_seq_cst) + woken_) return Wake::kNone;
    if (waiters_ == 0 && helpers_asleep_ == 0) {
      // Every thread on the condition variable is an idle worker: one is
      // woken per task, up to the number of idle workers.
      if (woken_ >= idle_) return Wake::kNone;
      ++woken_;
      return Wake::kOne;
    }
    if (wake_pending_) return Wake::kNone;
    // A single notification could land on a thread that waits for
    // something else, so all are told; until one of them has looked at the
    // queue, that covers further pushes too.
    wake_pending_ = true;
    return Wake::kAll;
  }
  // Sends what PlanWake decided; with or without the mutex held.
  void Send(Wake w) {
    if (w == Wake::kOne) cv_.NotifyOne();
    if (w == Wake::kAll) cv_.NotifyAll();
  }

  // Runs one task with the mutex released; counts it as running.
  void RunLocked(T& task) REQUIRES(mu_) {
    mu_.Unlock();
    RunUnlocked(task);
    mu_.Lock();
  }

  void RunUnlocked(T& task) EXCLUDES(mu_) {
    running_.Started();
    ThreadRole& role = Role();
    const ThreadRole saved = role;
    if (role.pool != this) role = ThreadRole{this, false, 0};
    ++role.running;
    if (Error err = task.Run()) task.HandleError(err);
    // The task's own resources go before the lock is taken again.
    { T done = std::move(task); }
    role = saved;
    // Whoever waits for the pool to be done is told when the last running
    // task ends (of tasks ending at once, the last to count its end sees
    // the others' ends); the mutex orders this after the waiter's check.
    running_.Ended();
    if (waiting_.load(std::memory_order_seq_cst) > 0 && running_.Count() == 0) {
      MutexLock l(mu_);
      cv_.NotifyAll();
    }
  }

  void AddWaiter(int delta) REQUIRES(mu_) {
    waiters_ += delta;
    waiting_.store(waiters_, std::memory_order_seq_cst);
  }

  // Mirrors of the phase for the paths that do not take the mutex.
  void PhaseChanged() REQUIRES(mu_) {
    control_.store(phase_ != Phase::kRun || to_stop_ > 0, std::memory_order_seq_cst);
    stopped_.store(phase_ == Phase::kStop, std::memory_order_seq_cst);
  }

  void WorkerMain(uint64_t id) EXCLUDES(mu_) {
    Role() = ThreadRole{this, true, 0};
    for (;;) {
      // Fast path: take the next task without the pool's mutex while the
      // pool simply runs; anything else goes through the mutex below.
      bool spun = false;
      if (!control_.load(std::memory_order_seq_cst)) {
        std::optional<T> task = queue_->Pop();
        if (!task && !regulated_.load(std::memory_order_acquire)) {
          task = WatchQueue();
          spun = true;
        }
        if (task) {
          WakeAnotherIfNeeded();
          RunUnlocked(*task);
          continue;
        }
      }
      if (!SlowStep(id, spun)) return;
    }
  }

  // A worker that found the queue empty watches it for a few microseconds
  // without the pool's mutex and takes the next task itself: under a steady
  // stream the pushing thread then finds a watcher and wakes nobody, and the
  // watchers never contend with it for the pool's mutex. At most
  // kMaxSpinners threads watch at a time; the others go to sleep. Returns
  // nothing when no task came (or the pool changed state), and the worker
  // then looks at the pool under its mutex before it sleeps, so a push that
  // counted on this watcher is never missed.
  std::optional<T> WatchQueue() EXCLUDES(mu_) {
    size_t n = spinning_.load(std::memory_order_seq_cst);
    do {
      if (n >= kMaxSpinners) return std::nullopt;
    } while (!spinning_.compare_exchange_weak(n, n + 1, std::memory_order_seq_cst));
    std::optional<T> task;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
      // A watcher never waits for the queue's lock: one that waited could
      // be put to sleep on it, and the holder would have to wake it.
      if (queue_->HasWork() && (task = queue_->TryPop())) break;
      if (control_.load(std::memory_order_relaxed)) break;
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
      Relax();
    }
    spinning_.fetch_sub(1, std::memory_order_seq_cst);
    return task;
  }

  // One step of a worker that found no task on the fast path (or was told
  // to look at the phase); `spun` tells that it has just watched the queue
  // (WatchQueue), so it need not watch again before it sleeps. Returns
  // false when the worker has stopped.
  bool SlowStep(uint64_t id, bool spun) EXCLUDES(mu_) {
    MutexLock l(mu_);
    for (;;) {
      if (phase_ == Phase::kStop) break;
      if (to_stop_ > 0) {
        --to_stop_;
        PhaseChanged();
        break;
      }
      if (std::optional<T> task = queue_->Pop()) {
        if (sleepers_.load(std::memory_order_seq_cst) > 0 &&
            spinning_.load(std::memory_order_seq_cst) == 0 && queue_->HasWork()) {
          Send(PlanWake());
        }
        RunLocked(*task);
        return true;
      }
      if (regulated_.load(std::memory_order_relaxed)) {
        int64_t size = static_cast<int64_t>(queue_->Size());
        if (too_many_triggered_ && size < too_many_threshold_) too_many_triggered_ = false;
        if (!too_few_triggered_ && size <= too_few_threshold_) {
          too_few_triggered_ = true;
          if (std::function<void()> callback = too_few_callback_) {
            mu_.Unlock();
            callback();
            mu_.Lock();
            continue;  // the callback may have queued work or changed the pool
          }
        }
      }
      if (phase_ == Phase::kJoin) break;
      // At most kMaxSpinners workers watch for the next push; the others
      // sleep until more work is queued than the watchers can take.
      if (!spun && phase_ == Phase::kRun && to_stop_ == 0 && spinning_.load() < kMaxSpinners &&
          SpinForWork()) {
        return true;
      }
      ++idle_;
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (waiters_ > 0) cv_.NotifyAll();
      cv_.Wait(mu_, [&]() REQUIRES(mu_) {
        return SleepOver(phase_ != Phase::kRun || to_stop_ > 0 || queue_->Size() > 0);
      });
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      --idle_;
      return true;
    }
    // Leave the worker set in the same critical section as the decision to
    // stop, so that the set never counts a worker on its way out. The
    // handle is joined by the next caller that reaps.
    auto it = workers_.find(id);
    exited_.push_back(std::move(it->second));
    workers_.erase(it);
    if (waiters_ > 0) cv_.NotifyAll();
    return false;
  }

  // Joins the threads of workers that have stopped.
  void ReapExited() EXCLUDES(mu_) {
    std::vector<std::thread> exited;
    {
      MutexLock l(mu_);
      exited.swap(exited_);
    }
    for (std::thread& t : exited) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // cannot happen: a stopped worker reaps nobody
      } else if (t.joinable()) {
        t.join();
      }
    }
  }

  const std::shared_ptr<Queue> queue_;

  mutable Mutex mu_;
  CondVar cv_;
  Phase phase_ GUARDED_BY(mu_) = Phase::kRun;
  size_t to_stop_ GUARDED_BY(mu_) = 0;  // surplus workers still to stop
  uint64_t epoch_ GUARDED_BY(mu_) = 0;  // counts changes of the target
  uint64_t next_worker_id_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::thread> workers_ GUARDED_BY(mu_);
  std::vector<std::thread> exited_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;            // workers asleep, waiting for work
  size_t helpers_asleep_ GUARDED_BY(mu_) = 0;  // threads asleep in RunUntil
  size_t waiters_ GUARDED_BY(mu_) = 0;         // callers waiting for a state change
  bool wake_pending_ GUARDED_BY(mu_) = false;
  // Idle workers told to wake (one each) that have not yet looked at the
  // pool. Each sleeper that looks counts one off, so the count can fall
  // short (costing a spare wake-up) but never stays above what is on its
  // way.
  size_t woken_ GUARDED_BY(mu_) = 0;
  // Read without the mutex by the fast paths (written under it, except
  // running_ and spinning_). Each counter that some thread changes for
  // every task has a cache line of its own, so that changing it does not
  // slow the threads that only read the others.
  static constexpr size_t kLine = 64;
  // Read on every push and by watching workers; changed only with the phase.
  alignas(kLine) std::atomic<bool> control_{false};  // phase_ != kRun or to_stop_ > 0
  std::atomic<bool> stopped_{false};                 // phase_ == kStop
  std::atomic<bool> regulated_{false};  // set (under mu_) with any threshold or callback
  // Changed when threads go to sleep or wake up.
  alignas(kLine) std::atomic<size_t> sleepers_{0};  // idle_ + helpers_asleep_
  std::atomic<size_t> waiting_{0};                  // waiters_
  std::atomic<size_t> helpers_sleeping_{0};         // helpers_asleep_
  RunningTasks running_;
  alignas(kLine) std::atomic<size_t> spinning_{0};  // workers watching for a push

  alignas(kLine) int64_t too_many_threshold_ GUARDED_BY(mu_) = std::numeric_limits<int32_t>::max();
  std::function<void()> too_many_callback_ GUARDED_BY(mu_);
  bool too_many_triggered_ GUARDED_BY(mu_) = false;
  int64_t too_few_threshold_ GUARDED_BY(mu_) = 0;
  std::function<void()> too_few_callback_ GUARDED_BY(mu_);
  bool too_few_triggered_ GUARDED_BY(mu_) = false;
};

// A pool over `queue` with no workers.
template <PoolTask T>
std::shared_ptr<ThreadPool<T>> NewThreadPoolWithQueue(std::shared_ptr<TaskQueue<T>> queue) {
  return std::make_shared<ThreadPool<T>>(std::move(queue));
}

}  // namespace ovra::engine::pool

#endif  // OVRA_ENGINE_POOL_THREAD_POOL_H_
