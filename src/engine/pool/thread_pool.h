// The thread pool that runs the processor's tasks.
//
// A variable number of worker threads take tasks from a pluggable queue. The
// worker count is the processor's running state: no workers means stopped.
// The pool can grow and shrink, wait until all work is done (`WaitAll`) and
// join (`JoinAll`: finish the queued work, then stop every worker). Load
// callbacks fire when the queue grows to a threshold or drains below one.
//
// Waiting: an idle worker blocks on a condition variable and checks, under
// that variable's lock, whether there is work or a stop request before it
// blocks; every push and every stop request notifies under the same lock,
// so no wake-up is lost and an idle pool uses no CPU. The callers of
// `SetWorkerCount`, `WaitAll` and `JoinAll` block on a second condition
// variable that workers notify whenever they become idle or stop.
//
// Lock order: worker state, then queue, then regulation, then the idle
// workers' wake-up lock; the queue's own lock is innermost. No lock is held
// while a task or a load callback runs.
//
// Workers are detached threads that share the pool's state, so destroying
// the `ThreadPool` object never blocks and never leaves a worker with a
// dangling pool: see ~ThreadPool.
#ifndef OVRA_ENGINE_POOL_THREAD_POOL_H_
#define OVRA_ENGINE_POOL_THREAD_POOL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "value/error.h"

namespace ovra::engine::pool {

// A unit of work. `Run` reports failure only by returning an error; the
// worker then calls `HandleError` with that error and carries on.
class Task {
 public:
  virtual ~Task() = default;
  virtual void HandleError(const Error& error) = 0;
  virtual Error Run() = 0;
};

// Where tasks wait. Called from several threads at once, so implementations
// lock themselves. REQUIRES: when Size() > 0, Pop() returns a task; tasks
// enter through ThreadPool::AddTask (a push made directly on the queue wakes
// no worker). Size() is called on every AddTask and on every empty pop, so
// it should be cheap.
class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  virtual void Clear() = 0;
  // The next task, or null when there is none.
  virtual std::shared_ptr<Task> Pop() = 0;
  virtual void Push(std::shared_ptr<Task> task) = 0;
  virtual size_t Size() = 0;
};

inline constexpr char kStatusRunning[] = "Running";
inline constexpr char kStatusStopping[] = "Stopping";
inline constexpr char kStatusStopped[] = "Stopped";

class ThreadPool {
 public:
  // A pool over `queue` with no workers (status "Stopped").
  // REQUIRES: queue is not null.
  explicit ThreadPool(std::shared_ptr<TaskQueue> queue);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Asks every worker to stop once the queue is empty, as JoinAll does, but
  // does not wait: the workers keep the shared state alive until they end.
  ~ThreadPool();

  // Queues `task` and wakes one idle worker. Any thread may call it,
  // including workers running tasks.
  void AddTask(std::shared_ptr<Task> task);

  // Grows or shrinks the worker set to `count` (0 when negative). Growing
  // starts workers with the next ids. The request replaces a pending shrink
  // or a join under way, so the pool ends with `count` workers.
  // Shrinking stops surplus workers as they come to take work, never
  // interrupting a running task; with `wait` it returns once the surplus
  // workers have stopped (or another call changed the target). When count
  // > 0 it returns only once at least one worker is idle. If the system
  // refuses to start more threads, the pool keeps the workers it has. Called
  // from a task of this pool, the waits leave the calling worker out (it
  // cannot stop or go idle while its task runs).
  void SetWorkerCount(int64_t count, bool wait);

  // "Stopped" without workers; "Stopping" while a join is under way;
  // otherwise "Running".
  std::string Status() const;
  // Number of live workers.
  size_t WorkerCount() const;
  // Ids of the live workers, ascending. Ids start at 0 and are never reused.
  std::vector<uint64_t> WorkerIDs() const;

  // Returns when there are no workers, or when every worker is idle and the
  // queue is empty. Called from a task of this pool, the calling worker is
  // left out.
  void WaitAll();

  // Lets the workers finish the queued work (including tasks that tasks add
  // meanwhile), then stops them all; returns when no worker is left. The
  // status is "Stopping" meanwhile and "Stopped" afterwards, until
  // SetWorkerCount is called again (which also cancels a join under way).
  // A task added after the last worker stopped stays queued for the next
  // start. Called from a task of this pool, it returns once every other
  // worker has stopped; the calling worker stops after its task, once it
  // finds the queue empty.
  void JoinAll();

  // Load regulation. `TooManyCallback` runs once when a push makes the queue
  // size reach `TooManyThreshold` (default 2147483647), and again only after
  // a worker has found the queue below the threshold. `TooFewCallback` runs
  // once when a worker finds the queue size at most `TooFewThreshold`
  // (default 0), and again only after a push made it larger. Callbacks run
  // in the pushing or taking thread without any pool lock held; the
  // defaults do nothing.
  void SetTooManyThreshold(int64_t threshold);
  void SetTooManyCallback(std::function<void()> callback);
  void SetTooFewThreshold(int64_t threshold);
  void SetTooFewCallback(std::function<void()> callback);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// A pool over `queue` with no workers.
std::shared_ptr<ThreadPool> NewThreadPoolWithQueue(std::shared_ptr<TaskQueue> queue);

}  // namespace ovra::engine::pool

#endif  // OVRA_ENGINE_POOL_THREAD_POOL_H_
