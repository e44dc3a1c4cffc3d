// Tasks, task errors and the task queue the processor's workers take tasks
// from.
//
// The queue keeps one priority queue per event cascade (per root monitor)
// and serves the cascades in random order; within a cascade, tasks come out
// by monitor priority, then in arrival order. Cascades that currently have
// tasks are also kept in a dense array, so a pop draws one of them uniformly
// in constant time however many cascades are queued.
//
// A cascade's entry is made by the first push of one of its tasks and
// dropped as soon as its last queued task is popped (entries are recycled,
// so the steady state allocates nothing per cascade). When a cascade
// finishes, the processor asks `CascadeFinished` to check that none of its
// tasks is still queued. Nothing is left behind per event.
//
// Thread-safe: one lock guards every per-cascade queue; no rule action runs
// while it is held.
#ifndef OVRA_ENGINE_TASK_QUEUE_H_
#define OVRA_ENGINE_TASK_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sortutil/priority_queue.h"
#include "engine/event.h"
#include "engine/monitor.h"
#include "engine/pool/thread_pool.h"
#include "value/error.h"

namespace ovra::engine {

class Processor;

// The errors of one event's rules. Kept by the event's monitor and listed by
// the root monitor's `AllErrors`.
class TaskError final : public ErrorBase {
 public:
  TaskError(std::map<std::string, Error> errorMap, EventPtr event,
            std::weak_ptr<engine::Monitor> monitor);

  // The errors of the rules that failed, by rule name.
  std::map<std::string, Error> ErrorMap;
  engine::EventPtr Event;
  // Weak: the monitor holds this error (see monitor.h). It is alive as long
  // as its cascade's root monitor is held.
  std::weak_ptr<engine::Monitor> Monitor;

  // "Taskerror:" (or "Taskerrors:" for several), then one line per rule in
  // ascending name order: "<event path> -> <rule> : <error text>".
  // REQUIRES: the monitor has finished.
  std::string Text() const override;
};

// One event to process under one monitor.
class Task final : public pool::Task {
 public:
  // REQUIRES: the processor outlives the task.
  Task(Processor* p, MonitorPtr m, EventPtr e);

  // Processes the event; finishes the monitor when every rule succeeded,
  // otherwise returns a TaskError and leaves the monitor to HandleError.
  Error Run() override;
  // Records the errors on the monitor, finishes it and tells the processor's
  // root-monitor error observer.
  void HandleError(const Error& e) override;

  // "Task: <processor> <monitor> <event>".
  std::string String() const;

  const MonitorPtr& monitor() const { return m_; }
  const EventPtr& event() const { return e_; }
  Processor* processor() const { return p_; }

 private:
  Processor* p_;
  MonitorPtr m_;
  EventPtr e_;
};

class TaskQueue final : public pool::TaskQueue {
 public:
  // Use NewTaskQueue.
  TaskQueue();

  // REQUIRES: `task` is a Task of this file (else throws InternalError).
  void Push(std::shared_ptr<pool::Task> task) override;
  // A task of a cascade drawn at random among those with tasks, or null.
  std::shared_ptr<pool::Task> Pop() override;
  size_t Size() override;
  // Drops every queued task (observers already registered stay).
  void Clear() override;

  // Pops a task, or waits until one is pushed or `done` (checked under the
  // queue's lock) is true; null when done. Lets a worker that waits for a
  // cascade run that cascade's tasks itself instead of idling.
  std::shared_ptr<pool::Task> PopOrWait(const std::atomic<bool>& done);
  // Wakes the threads in PopOrWait so they re-check their `done` flag.
  void WakeWaiters();

  // Number of cascades with queued tasks.
  size_t CascadeCount();

  // The check made when the cascade of root monitor `id` has finished:
  // throws InternalError "Finished monitor left events behind" if a task of
  // it is still queued (a monitor finished before its task was taken).
  void CascadeFinished(uint64_t id);

 private:
  struct Cascade {
    common::sortutil::PriorityQueue<std::shared_ptr<Task>> queue;
    uint64_t id = 0;
    size_t activePos = kInactive;
  };
  static constexpr size_t kInactive = ~size_t{0};
  // Recycled entries kept at most; enough for bursts of new cascades.
  static constexpr size_t kMaxSpare = 1024;

  std::shared_ptr<pool::Task> popLocked();
  using Queues = std::unordered_map<uint64_t, Cascade>;

  std::mutex lock_;
  Queues queues_;                         // GUARDED_BY(lock_)
  std::vector<Cascade*> active_;          // GUARDED_BY(lock_)
  std::vector<Queues::node_type> spare_;  // GUARDED_BY(lock_)
  size_t size_ = 0;                       // GUARDED_BY(lock_)
  std::mt19937_64 random_;                // GUARDED_BY(lock_)
  int waiters_ = 0;                       // GUARDED_BY(lock_)
  std::condition_variable waitersCond_;
};

// An empty task queue.
std::shared_ptr<TaskQueue> NewTaskQueue();

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_TASK_QUEUE_H_
