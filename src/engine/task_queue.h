// Tasks, task errors and the task queue the processor's workers take tasks
// from.
//
// The queue keeps one priority queue per event cascade (per root monitor)
// and serves the cascades in random order; within a cascade, tasks come out
// by monitor priority, then in arrival order. Cascades that currently have
// tasks are kept in a dense array, so a pop draws one of them uniformly in
// constant time however many cascades are queued.
//
// A push does not take the queue's lock: it lands in a bounded ring (the
// inbox), and whoever pops next moves everything that has landed into the
// per-cascade queues, under the lock, before it draws. So the draw still
// sees every task whose push has returned, in the order the pushes were
// made, and a thread that only adds events never waits for the workers'
// lock nor writes a line they write for every task. Only when the ring is
// full does a push take the lock (after moving the ring's contents, so that
// no task overtakes one pushed before it).
//
// A cascade's entry is made by the first push of one of its tasks and
// dropped as soon as its last queued task is popped. When a cascade
// finishes, the processor asks `CascadeFinished` to check that none of its
// tasks is still queued. Nothing is left behind per event.
//
// The task type is the pool's task type, so the pool hands the queue event
// tasks and nothing else: no cast, no foreign task to refuse.
//
// Thread-safe: one lock guards every per-cascade queue and the ring's
// reading end; no rule action runs while it is held.
#ifndef OVRA_ENGINE_TASK_QUEUE_H_
#define OVRA_ENGINE_TASK_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sortutil/priority_queue.h"
#include "engine/event.h"
#include "engine/monitor.h"
#include "engine/pool/sync.h"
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

// One event to process under one monitor: the unit of work of the
// processor's pool. A small value (a processor pointer and the monitor,
// which holds the event since its activation) moved into the queue and out
// to a worker; queuing it allocates nothing of its own and counts no
// further reference to the event.
class EventTask {
 public:
  // REQUIRES: the processor outlives the task; `m` has been activated with
  // the event to process.
  EventTask(Processor* p, MonitorPtr m);

  // Processes the event; finishes the monitor when every rule succeeded,
  // otherwise returns a TaskError and leaves the monitor to HandleError.
  Error Run();
  // Records the errors on the monitor, finishes it and tells the processor's
  // root-monitor error observer.
  void HandleError(const Error& e);

  // "Task: <processor> <monitor> <event>".
  std::string String() const;

  const MonitorPtr& monitor() const { return m_; }
  const EventPtr& event() const { return m_->ActiveEvent(); }
  Processor* processor() const { return p_; }

 private:
  Processor* p_;
  MonitorPtr m_;
};

// The queue the processor's workers take event tasks from.
class EventTaskQueue final : public pool::TaskQueue<EventTask> {
 public:
  // Use NewTaskQueue.
  EventTaskQueue();

  // Queues `task` in its cascade's queue under its monitor's priority. A
  // task whose cascade is gone (its monitor finished and the root was
  // released) is dropped and the breach logged.
  void Push(EventTask task) override EXCLUDES(lock_);
  // A task of a cascade drawn at random among those with tasks, or nothing.
  std::optional<EventTask> Pop() override EXCLUDES(lock_);
  // Pop, or nothing at once when another thread holds the queue's lock.
  std::optional<EventTask> TryPop() override EXCLUDES(lock_);
  // Tasks pushed and not yet popped (a push under way may be counted
  // already). Reads lines that both the pushing threads and the popping
  // ones write; a thread that watches for work uses HasWork.
  size_t Size() override EXCLUDES(lock_);
  // Whether a pop would find a task now, looking only at what the popping
  // threads write and at the ring slot the next push fills.
  bool HasWork() override EXCLUDES(lock_);
  // Drops every queued task; a pool running this queue is told.
  void Clear() override EXCLUDES(lock_);

  // Number of cascades with queued tasks.
  size_t CascadeCount() EXCLUDES(lock_);

  // Pushes that land in the inbox before one has to take the lock.
  static constexpr uint64_t kInbox = 512;

  // The check made when the cascade of `rm` has finished: fails with
  // "Finished monitor left events behind" if a task of it is still queued
  // (a monitor finished before its task was taken). Takes no lock: the
  // root counts its queued tasks.
  Error CascadeFinished(const RootMonitor& rm);

 private:
  // The queued tasks of one cascade. Most cascades have one task queued at
  // a time (an event added outside any sink is a cascade of its own), so
  // that one lives inline; a second one moves both into a priority queue
  // (recycled, so a steady state allocates nothing).
  struct Cascade {
    RootMonitor* root;  // kept alive by the monitors of the queued tasks
    std::optional<EventTask> single;
    std::unique_ptr<common::sortutil::PriorityQueue<EventTask>> more;
    int64_t singlePriority = 0;
  };
  // Priority queues kept for reuse at most.
  static constexpr size_t kMaxSpare = 1024;

  // One place of the inbox: the task, and the ring position it was last
  // filled for (position + 1 while it holds a task, position + kInbox once
  // the task has been moved out and the place is free for that position).
  // A line of its own, so that the pushing thread writes nothing that the
  // popping threads write for other tasks.
  struct alignas(64) Slot {
    std::atomic<uint64_t> seq;
    std::optional<EventTask> task;
  };

  void pushLocked(EventTask task) REQUIRES(lock_);
  std::optional<EventTask> popLocked() REQUIRES(lock_);
  // Moves the tasks that have landed in the inbox into the cascades'
  // queues, in ring order, stopping at a place whose push is still under
  // way; with `all`, waits for such pushes instead, up to the last place
  // claimed when it started.
  void drainLocked(bool all) REQUIRES(lock_);
  // Claims the next inbox place and fills it; false when the inbox is full.
  bool pushInbox(EventTask& task);

  pool::Mutex lock_;
  // The cascades with queued tasks, dense, so that a pop draws one
  // uniformly in constant time. Each root monitor knows its position
  // (RootMonitor::queueSlot_), so a push finds its cascade without a map.
  std::vector<Cascade> active_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<common::sortutil::PriorityQueue<EventTask>>> spare_ GUARDED_BY(lock_);
  const std::unique_ptr<Slot[]> inbox_;
  // The next inbox place to claim: written by pushing threads only.
  alignas(64) std::atomic<uint64_t> tail_{0};
  // Written under lock_ only and read without it (Size, HasWork): the next
  // inbox place to move out, the tasks in the cascades' queues, the tasks
  // pushed straight into them (inbox full) and the tasks popped or
  // cleared. Size is tail_ + direct_ - taken_.
  alignas(64) std::atomic<uint64_t> head_{0};
  std::atomic<size_t> sorted_{0};
  std::atomic<uint64_t> direct_{0};
  std::atomic<uint64_t> taken_{0};
  // Draws the cascade a pop serves: a 64-bit mixing generator (SplitMix64)
  // seeded from the system's random source. A pop draws once, so a cheap
  // generator of good statistical quality is all it needs.
  alignas(64) uint64_t random_ GUARDED_BY(lock_);
  // A number drawn uniformly from [0, n). REQUIRES: n > 0.
  size_t drawBelow(size_t n) REQUIRES(lock_);
};

// An empty task queue.
std::shared_ptr<EventTaskQueue> NewTaskQueue();

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_TASK_QUEUE_H_
