// The processor: the event engine's front door.
//
// It holds the rule index, a thread pool over a task queue, and an event
// pump. Rules are added while it is stopped; once started, events are added
// under monitors. An event that can trigger a rule becomes a task; a worker
// processes it by running the matching rules' actions in priority order,
// after scope filtering and suppression. Actions may add follow-up events
// under child monitors, forming a cascade that its root monitor tracks.
//
// Threads: `AddEvent` and `AddEventAndWait` may be called from any thread,
// including workers running rule actions. The rule index is changed only
// while stopped and read without locking while running; the triggering cache
// is the only state changed while running, under its own lock.
//
// Waiting: a thread in `AddEventAndWait` does not just block. While its
// cascade runs it takes and runs queued tasks itself (the pool's RunUntil),
// so a processor whose every worker waits this way still makes progress
// instead of deadlocking, and a caller whose event finds the pool quiet runs
// the cascade on its own thread without waking anybody: the round trip then
// costs no thread switch at all. Nested waits on one thread are limited
// (kMaxNestedWaits) because each one is a level of the thread's stack.
//
// Stopping: `Finish` lets the queued work finish (a cascade that never ends
// never lets it return); `Stop` is the way out at exit: no new events, the
// queued tasks dropped, running actions given a grace period.
#ifndef OVRA_ENGINE_PROCESSOR_H_
#define OVRA_ENGINE_PROCESSOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/event.h"
#include "engine/monitor.h"
#include "engine/rule.h"
#include "engine/rule_scope.h"
#include "value/error.h"
#include "value/value.h"

namespace ovra::engine {

class EventTaskQueue;

// How deeply `AddEventAndWait` may nest on one thread.
inline constexpr int kMaxNestedWaits = 64;

// Entries of the triggering cache (one per event kind) kept at most; when
// full it is dropped and refilled. Programs use few kinds, but nothing stops
// one from making a new kind per event.
inline constexpr size_t kMaxTriggeringCache = 4096;

// The result of adding an event: the monitor that follows it (null when the
// event triggered nothing or was refused) and the error.
struct AddEventResult {
  MonitorPtr monitor;
  Error error;
};

class Processor {
 public:
  using RootMonitorErrorObserver = std::function<void(const RootMonitorPtr&)>;
  // Told about every cascade that ended while nobody waited for it.
  using CascadeObserver = std::function<void(const RootMonitorPtr&)>;

  virtual ~Processor() = default;

  // Adds `event` under `eventMonitor` (null: a new root monitor with the
  // allow-all scope). An event that triggers nothing returns (null, no
  // error) and a given monitor is skipped (finished at once). Fails with
  // "Cannot add event if the processor is not running" when stopped.
  virtual AddEventResult AddEvent(const EventPtr& event, MonitorPtr eventMonitor) = 0;

  // Like AddEvent under `monitor` if it is a root monitor, else under a new
  // one, and returns only once the whole cascade has finished. Fails
  // (returning the monitor) with "Cannot wait for event %v: the processor
  // has stopped" when Stop ends the wait first.
  virtual AddEventResult AddEventAndWait(const EventPtr& event, MonitorPtr monitor) = 0;

  // Files a rule. Fails with "Cannot add rule if the processor has not
  // stopped" unless stopped, or with the rule index's error.
  virtual Error AddRule(RulePtr rule) = 0;

  // Lets the queued work finish, then stops every worker.
  // REQUIRES: not called from a rule action.
  virtual void Finish() = 0;

  // Stops at once: no further events are taken, queued tasks are dropped
  // (their cascades never finish) and running actions get `grace` to
  // return. True when every worker has stopped; false when an action is
  // still running (its worker stops when it returns; the processor must
  // then not be destroyed, the process should end instead).
  // REQUIRES: not called from a rule action.
  virtual bool Stop(std::chrono::nanoseconds grace) = 0;

  // Waits at most `timeout` until no cascade is in flight (nothing queued,
  // no action running); true when that is so. True at once when stopped.
  virtual bool WaitIdle(std::chrono::nanoseconds timeout) = 0;

  virtual uint64_t ID() const = 0;

  // The dotted kind split at every "." (SplitDots), shared with every other
  // caller asking for the same kind: events made with it carry no copy of
  // their kind's texts. Remembers a bounded number of kinds.
  virtual KindPtr InternKind(std::string_view dotted) = 0;

  // Whether an event can trigger a rule; remembered per event kind until
  // the rules change (or the cache of kinds is full and starts over). The
  // answer depends on the kind alone, so keying by the name would let one
  // event's answer wrongly decide for other kinds under the same name.
  virtual bool IsTriggering(const Event& event) = 0;

  // A new root monitor over this processor's pump; a null scope means the
  // allow-all scope. The monitor does not keep the pump alive: its cascade
  // must finish (or be skipped) while this processor exists, as every
  // cascade this processor runs does.
  virtual RootMonitorPtr NewRootMonitor(MapPtr context, RuleScopePtr scope) = 0;

  // Runs the rules for `event` under `parent` (on a worker) and returns the
  // errors of the failed actions by rule name.
  virtual std::map<std::string, Error> ProcessEvent(const EventPtr& event,
                                                    const MonitorPtr& parent) = 0;

  // Drops every rule and the triggering cache. Fails with "Cannot reset
  // processor if it has not stopped" unless stopped.
  virtual Error Reset() = 0;

  // Every rule by name (a copy).
  virtual std::map<std::string, RulePtr> Rules() const = 0;

  virtual void SetFailOnFirstErrorInTriggerSequence(bool v) = 0;
  virtual void SetRootMonitorErrorObserver(RootMonitorErrorObserver observer) = 0;
  // Sets who is told, on the thread that finished it, about each cascade
  // that ended without a waiting AddEventAndWait (may be empty).
  virtual void SetUnwaitedCascadeObserver(CascadeObserver observer) = 0;
  // The observer called when a task of a cascade failed (may be empty).
  virtual RootMonitorErrorObserver GetRootMonitorErrorObserver() const = 0;

  // Starts the workers; returns once one is idle.
  // REQUIRES: not called from a rule action.
  virtual void Start() = 0;

  // "Running", "Stopping" or "Stopped".
  virtual std::string Status() const = 0;
  virtual bool Stopped() const = 0;
  // "TarvokProcessor <id> (workers:<count>)".
  virtual std::string String() const = 0;
  // The number of workers Start asks for.
  virtual int64_t Workers() const = 0;

  // Diagnostics: the task queue (its Size and CascadeCount show what is
  // still pending) and the pump's entry count.
  virtual EventTaskQueue& Queue() = 0;
  virtual size_t TriggeringCacheSize() = 0;
  virtual size_t PumpEntryCount() const = 0;
};

// A stopped processor that starts `workerCount` workers (none when below 1,
// so it can never run), with fail-on-first-error off and no rules.
std::shared_ptr<Processor> NewProcessor(int64_t workerCount);

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_PROCESSOR_H_
