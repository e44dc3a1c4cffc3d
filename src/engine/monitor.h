// Monitors follow events through the processor; the monitors of one event
// cascade form a tree under a root monitor.
//
// The root monitor keeps the cascade-wide counters: how many monitors are
// unfinished, which priorities still have activated, unfinished monitors,
// which monitors failed. When the last monitor of the cascade finishes it
// posts "MessageRootMonitorFinished" on the processor's event pump, with
// itself as the source.
//
// Lifecycle: new -> activated (`Activate`) -> finished (`Finish`), or new ->
// finished through `Skip`. Breaking it is a contract violation of the caller;
// the operation then changes nothing and returns an error, which the engine
// logs (see LogInternalError). Nothing here throws, so a breach on a worker
// can never end the process.
//
// Ownership: a monitor holds its non-root parent strongly (event paths need
// the whole chain) and its root strongly only while it is unfinished; after
// that the link to the root is weak. The root holds its failed monitors (for
// `AllErrors`), and a failed monitor holds its `TaskError`, whose link back
// to the monitor is weak. So no chain of strong references ever leads from a
// root back to itself: a finished cascade is freed as soon as its last
// outside holder lets go of it, failed or not. While a cascade runs, every
// unfinished monitor keeps its root alive.
//
// Threads: a monitor is activated or skipped by the thread that adds its
// event and finished by the worker that runs its task; the task queue's lock
// orders the two. The flags are atomic so that observers may read them from
// any thread. Cascade-wide counters change only under the root's lock.
#ifndef OVRA_ENGINE_MONITOR_H_
#define OVRA_ENGINE_MONITOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/event.h"
#include "engine/pool/sync.h"
#include "engine/pubsub/event_pump.h"
#include "engine/rule_scope.h"
#include "value/value.h"

namespace ovra::engine {

class Monitor;
class Processor;
class RootMonitor;
class TaskError;
class EventTaskQueue;

using TaskErrorPtr = std::shared_ptr<const TaskError>;
using MonitorPtr = std::shared_ptr<Monitor>;
using RootMonitorPtr = std::shared_ptr<RootMonitor>;

// The message a root monitor posts when its whole cascade has finished.
inline constexpr char kMessageRootMonitorFinished[] = "MessageRootMonitorFinished";

// Told directly when a cascade it runs has finished, right after the finish
// message has been posted. The processor watches the cascades it runs this
// way (its task queue's check and the root's finish handler) instead of
// registering pump observers for every event, which would cost several
// allocations and pump updates per event.
class CascadeWatcher {
 public:
  virtual ~CascadeWatcher() = default;
  // Runs in the thread that finished the cascade, without monitor locks.
  virtual void CascadeFinished(const RootMonitorPtr& rm) = 0;
};

// A cascade in which every event adds the next one (a rule that re-adds its
// own kind) never ends; if every monitor held its whole ancestry, its memory
// would grow with every event. So strong parent links are cut every
// kPathSegment levels: a monitor keeps at most that many ancestors alive,
// which is also the longest event path a deep cascade reports in full.
inline constexpr uint64_t kPathSegment = 1024;

class Monitor : public std::enable_shared_from_this<Monitor> {
 public:
  virtual ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Starts following `e`; the root counts the activation under this
  // monitor's priority. Fails with "Cannot activate a finished monitor",
  // "Cannot activate an active monitor" or "Monitor can only be activated
  // with an event".
  Error Activate(const EventPtr& e);

  // Stores the errors of this monitor's event (null when it had none) in
  // `*out`. Fails with "Cannot get errors on an unfinished monitor".
  Error Errors(TaskErrorPtr* out) const;

  // Stores the events from the root's down to this monitor's own in `*out`.
  // In a cascade deeper than kPathSegment, ancestors more than a segment up
  // may already be freed; the path then goes from the root's event straight
  // to the oldest ancestor still held. Fails with "Cannot get event path on
  // an unfinished monitor".
  Error EventPath(std::vector<EventPtr>* out) const;
  // The names on the event path joined with " -> "; the empty text while
  // the monitor is unfinished.
  std::string EventPathString() const;

  // Marks the monitor finished; the root counts it and may post the
  // cascade's finish message from this thread. Fails with "Cannot finish a
  // not active monitor" or "Cannot finish a finished monitor".
  Error Finish();

  uint64_t ID() const { return id_; }
  bool IsActivated() const { return activated_.load(std::memory_order_acquire); }
  bool IsFinished() const { return finished_.load(std::memory_order_acquire); }

  // A child of this monitor in the same cascade; the root counts it as
  // unfinished. Null when the cascade's root is gone (a finished monitor
  // whose cascade was released).
  std::shared_ptr<Monitor> NewChildMonitor(int64_t priority);

  int64_t Priority() const { return priority_; }

  // The event set by Activate or Skip; null before. REQUIRES: the caller
  // is ordered after that call (the task queue orders a task's worker
  // after the thread that activated its monitor).
  const EventPtr& ActiveEvent() const { return event_; }

  // The cascade's root; null only when a finished monitor outlived it.
  RootMonitorPtr RootMonitor() const;
  // The root without taking a reference. REQUIRES: this monitor is
  // unfinished (it holds its root then) or is the root.
  engine::RootMonitor* Root() const { return root_; }

  // The cascade's rule scope (the same for every monitor of the cascade).
  const RuleScopePtr& Scope() const { return scope_; }

  // The cascade's context map (may be null); the engine does not read it.
  const MapPtr& Context() const { return context_; }

  // Records the errors of this monitor's event; the root lists this monitor
  // as failed.
  void SetErrors(TaskErrorPtr e);

  // Finishes the monitor without counting a priority: its event triggered
  // nothing. Fails with "Cannot skip a finished monitor" or "Cannot skip an
  // active monitor".
  Error Skip(const EventPtr& e);

  // "Monitor <id> (parent: <parent's string or <nil>> priority: .. activated:
  // .. finished: ..)".
  std::string String() const;

  virtual bool IsRoot() const = 0;

 protected:
  Monitor(int64_t priority, MapPtr context, RuleScopePtr scope);

  // Activate; a root stores `watcher` (when not null) with the count.
  Error activate(const EventPtr& e, CascadeWatcher* watcher);

  // The root as a plain pointer; valid while this monitor is unfinished (it
  // holds its root) and for the root itself.
  engine::RootMonitor* root_ = nullptr;

 private:
  // The parent; null for a root, and for a child whose parent is gone.
  std::shared_ptr<Monitor> Parent() const;

  const uint64_t id_;
  const int64_t priority_;
  const MapPtr context_;
  const RuleScopePtr scope_;
  EventPtr event_;
  TaskErrorPtr err_;
  bool countedActivation_ = false;
  std::atomic<bool> activated_{false};
  std::atomic<bool> finished_{false};

  friend class engine::RootMonitor;
  friend class ChildMonitor;
  friend RootMonitorPtr NewRootMonitor(MapPtr, RuleScopePtr, std::shared_ptr<pubsub::EventPump>);
};

// A monitor with a parent. The links up the tree live here, not in every
// monitor: a root, made for every event added outside a sink, needs none
// of them, and each of its cache lines is one the adding thread writes.
class ChildMonitor final : public Monitor {
 public:
  // Use Monitor::NewChildMonitor.
  ChildMonitor(int64_t priority, std::shared_ptr<Monitor> parent, RootMonitorPtr root);
  ~ChildMonitor() override;
  bool IsRoot() const override { return false; }

 private:
  friend class Monitor;

  // Held while unfinished so that a running cascade keeps its root.
  std::shared_ptr<engine::RootMonitor> rootHold_;
  std::weak_ptr<engine::RootMonitor> rootWeak_;
  // The parent when it is not the root and this monitor does not start a
  // new path segment; otherwise the parent is reached weakly.
  std::shared_ptr<Monitor> parentStrong_;
  std::weak_ptr<Monitor> parentWeak_;
  // Levels below the root (a child of the root is at 1).
  uint64_t depth_ = 1;
};

class RootMonitor final : public Monitor {
 public:
  using FinishHandler = std::function<void(Processor&)>;

  // Use NewRootMonitor (or Processor::NewRootMonitor).
  RootMonitor(MapPtr context, RuleScopePtr scope, std::shared_ptr<pubsub::EventPump> messageQueue);

  bool IsRoot() const override { return true; }

  // Stores the handler the processor calls when the cascade has finished.
  void SetFinishHandler(FinishHandler fh);
  // The handler, or an empty one. Cheap when none was ever set.
  FinishHandler GetFinishHandler() const;

  // Tasks of this cascade waiting in a task queue, kept by the queue so
  // that the check made when the cascade finishes needs no queue lock.
  void TaskQueued() { queuedTasks_.fetch_add(1, std::memory_order_relaxed); }
  void TaskTaken() { queuedTasks_.fetch_sub(1, std::memory_order_acq_rel); }
  int64_t QueuedTasks() const { return queuedTasks_.load(std::memory_order_acquire); }

  // The smallest priority that still has activated, unfinished monitors, or
  // -1 when there is none.
  int64_t HighestPriority() const;

  // Stores the errors of every failed monitor, by ascending monitor id, in
  // `*out`. Fails with "Cannot get errors on an unfinished monitor" (and
  // stores nothing) when a failed monitor has not finished yet.
  Error AllErrors(std::vector<TaskErrorPtr>* out) const;

  // Monitors of the cascade created and not yet finished.
  int64_t Unfinished() const;
  // Whether the whole cascade has finished (every monitor created in it).
  // One atomic read: waiters poll it.
  bool CascadeFinished() const { return cascadeDone_.load(std::memory_order_seq_cst); }

  // Sets who is told when the cascade has finished. REQUIRES: the watcher
  // outlives every finish of this cascade (the processor that runs the
  // cascade's tasks: only they finish an activated cascade).
  void SetWatcher(CascadeWatcher* watcher);

  // Activate, and on success SetWatcher(watcher), in one step (the
  // processor does both for every root it runs).
  using Monitor::Activate;
  Error Activate(const EventPtr& e, CascadeWatcher* watcher);

  // Marks the cascade as one a caller waits for (AddEventAndWait), whose
  // errors that caller receives.
  void MarkWaited() { waited_.store(true, std::memory_order_release); }
  bool Waited() const { return waited_.load(std::memory_order_acquire); }

  // How many waits enclose the wait for this cascade (0 for a wait made
  // outside any action). REQUIRES: set before the cascade is activated.
  void SetWaitDepth(int depth) { waitDepth_ = depth; }
  int WaitDepth() const { return waitDepth_; }

 private:
  friend class Monitor;
  friend class ChildMonitor;
  void descendantCreated();
  // Counts an activation; a non-null `watcher` is stored as by SetWatcher.
  void descendantActivated(int64_t priority, CascadeWatcher* watcher);
  void descendantFinished(Monitor* m);
  void descendantFailed(Monitor* m);
  // The activation of a root that only the calling thread knows of.
  void activateUnshared(const EventPtr& e, CascadeWatcher* watcher);
  friend RootMonitorPtr NewActiveRootMonitor(const EventPtr&, MapPtr, RuleScopePtr,
                                             std::shared_ptr<pubsub::EventPump>, CascadeWatcher*);

  // For each priority, the number of activated, unfinished monitors of the
  // cascade; priorities without any are dropped. Most cascades use one or
  // two priorities, so the first two live inline (sorted) and a cascade
  // allocates nothing for them; further ones go to a map.
  class OpenPriorities {
   public:
    void Add(int64_t priority);
    void Remove(int64_t priority);
    // The smallest open priority, or -1.
    int64_t Lowest() const;

   private:
    struct Slot {
      int64_t priority;
      int64_t count;
    };
    static constexpr size_t kInline = 2;
    Slot inline_[kInline];
    size_t n_ = 0;
    std::unique_ptr<std::map<int64_t, int64_t>> more_;  // made when needed
  };

  // The one-byte fields first: they fill the end of the monitor base, so
  // that a root takes four cache lines with its shared-pointer counts.
  mutable pool::SpinMutex lock_;
  std::atomic<bool> waited_{false};
  std::atomic<bool> cascadeDone_{false};  // set when unfinished_ reaches 0
  std::atomic<bool> hasFinishHandler_{false};
  int waitDepth_ = 0;
  OpenPriorities incomplete_ GUARDED_BY(lock_);
  int64_t unfinished_ GUARDED_BY(lock_) = 1;
  const std::shared_ptr<pubsub::EventPump> messageQueue_;
  struct Failed {
    std::shared_ptr<Monitor> owner;  // null for the root itself
    Monitor* monitor;
  };
  // Made when the first monitor fails, and the handler when one is set: a
  // queued cascade is then only its counters (see the engine benchmark's
  // memory per queued event).
  std::unique_ptr<std::map<uint64_t, Failed>> errors_ GUARDED_BY(lock_);
  std::unique_ptr<FinishHandler> finished_ GUARDED_BY(lock_);
  CascadeWatcher* watcher_ GUARDED_BY(lock_) = nullptr;
  std::atomic<int64_t> queuedTasks_{0};
  // Where the task queue keeps this cascade's tasks; read and written only
  // by the queue, under its lock.
  friend class EventTaskQueue;
  size_t queueSlot_ = kNoQueueSlot;
  static constexpr size_t kNoQueueSlot = ~size_t{0};
};

// A new root monitor of priority 0 posting on `messageQueue`, with the
// allow-all scope when `scope` is null. REQUIRES: messageQueue is not null.
RootMonitorPtr NewRootMonitor(MapPtr context, RuleScopePtr scope,
                              std::shared_ptr<pubsub::EventPump> messageQueue);

// NewRootMonitor, then Activate(e, watcher), without taking the new root's
// lock: no other thread can see it yet. REQUIRES: e and messageQueue are
// not null.
RootMonitorPtr NewActiveRootMonitor(const EventPtr& e, MapPtr context, RuleScopePtr scope,
                                    std::shared_ptr<pubsub::EventPump> messageQueue,
                                    CascadeWatcher* watcher);

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_MONITOR_H_
