#include "engine/processor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_map>
#include <vector>

#include "engine/debug.h"
#include "engine/pool/thread_pool.h"
#include "engine/pubsub/event_pump.h"
#include "engine/rule_index.h"
#include "engine/task_queue.h"
#include "engine/util.h"
#include "value/format.h"

namespace ovra::engine {

namespace {

// Processor ids are unique in the process and start at 1.
std::atomic<uint64_t> pidcounter{1};

uint64_t newProcID() { return pidcounter.fetch_add(1, std::memory_order_relaxed); }

constexpr char kPlaceAddEvent[] = "eventProcessor.AddEvent";
constexpr char kPlaceProcessEvent[] = "eventProcessor.ProcessEvent";

// The processor whose task this thread is running (null elsewhere) and how
// many waits are nested on this thread's stack.
thread_local const void* tRunningFor = nullptr;
thread_local int tNestedWaits = 0;
// The root monitor of the cascade whose action this thread is running.
thread_local const RootMonitor* tRunningRoot = nullptr;

// The triggering answer a thread found last: for which processor (by id,
// never reused), under which generation of its rules, for which kind.
struct LastKind {
  uint64_t processor = 0;
  uint64_t generation = 0;
  KindPtr kind;
  bool answer = false;
};
thread_local LastKind tLastKind;

// The rules a worker matched last for a kind whose match depends on the
// kind alone (see RuleIndex::MatchRules), kept like tLastKind: workers
// mostly process events of the kind they processed last, and matching
// walks the index by the kind's texts.
struct LastMatch {
  uint64_t processor = 0;
  uint64_t generation = 0;
  KindPtr kind;
  std::vector<const RulePtr*> found;
};
thread_local LastMatch tLastMatch;

// Waits nest on one thread's stack: a waiting thread runs queued tasks, whose
// actions may wait again. Past this many, a thread waits without running
// tasks, so that its stack stays bounded whatever the cascades do.
constexpr int kMaxWaitsOnOneStack = 2 * kMaxNestedWaits;

// The default text form of the list of rules that will run.
std::string RuleListText(const std::vector<const Rule*>& rules) {
  std::string out = "[";
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(rules[i]->String());
  }
  out.push_back(']');
  return out;
}

// Lists ProcessEvent works in, kept per thread so that processing an event
// allocates none. ProcessEvent nests on one thread (a waiting action runs
// queued tasks), so each level has lists of its own; levels beyond the
// first few, which no ordinary cascade reaches, use lists of their own.
class MatchScratch {
 public:
  MatchScratch() : depth_(tDepth++) {
    level_ = depth_ < kKept ? &tLevels[depth_] : &own_;
    level_->found.clear();
    level_->rules.clear();
  }
  ~MatchScratch() { --tDepth; }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

  std::vector<const RulePtr*>& found() { return level_->found; }
  std::vector<const Rule*>& rules() { return level_->rules; }

 private:
  struct Level {
    std::vector<const RulePtr*> found;
    std::vector<const Rule*> rules;
  };
  static constexpr size_t kKept = 4;
  static thread_local Level tLevels[kKept];
  static thread_local size_t tDepth;
  const size_t depth_;
  Level own_;
  Level* level_;
};
thread_local MatchScratch::Level MatchScratch::tLevels[MatchScratch::kKept];
thread_local size_t MatchScratch::tDepth = 0;

// A kind's components hashed without joining them, so that the triggering
// cache is looked up without building a text per event.
struct KindHash {
  size_t operator()(const std::vector<std::string>& kind) const {
    size_t h = kind.size();
    for (const std::string& c : kind) h = h * 1099511628211u ^ std::hash<std::string>()(c);
    return h;
  }
};

class EventProcessor;

// Told by the root monitors of the cascades this processor runs when they
// finish: checks the task queue, wakes a waiting caller, calls the root's
// finish handler and tells the unwaited-cascade observer.
class FinishWatcher final : public CascadeWatcher {
 public:
  explicit FinishWatcher(EventProcessor* p) : p_(p) {}
  void CascadeFinished(const RootMonitorPtr& rm) override;

 private:
  EventProcessor* p_;
};

using Pool = pool::ThreadPool<EventTask>;

class EventProcessor final : public Processor {
 public:
  explicit EventProcessor(int64_t workerCount)
      : id_(newProcID()),
        workerCount_(workerCount),
        messageQueue_(pubsub::NewEventPump()),
        queue_(NewTaskQueue()),
        pool_(pool::NewThreadPoolWithQueue<EventTask>(queue_)),
        watcher_(this),
        ruleIndex_(NewRuleIndex()) {}

  ~EventProcessor() override {
    // Tasks refer to this processor, and a worker that has just finished a
    // cascade may still be telling the pool about it: the workers are
    // joined while pool_ still points to the pool, then it goes.
    pool_->JoinAll();
    pool_.reset();
  }

  AddEventResult AddEvent(const EventPtr& event, MonitorPtr eventMonitor) override {
    return addEvent(event, std::move(eventMonitor), false);
  }

  AddEventResult AddEventAndWait(const EventPtr& event, MonitorPtr monitor) override {
    // A wait made by an action is nested in the wait (if any) of the cascade
    // that action runs for; a caller outside any action starts at 0. The
    // depth travels with the cascades, so it does not depend on which
    // thread happens to run which task.
    const RootMonitor* outer = tRunningFor == this ? tRunningRoot : nullptr;
    const int depth = outer ? outer->WaitDepth() + 1 : 0;
    if (depth > kMaxNestedWaits) {
      return {nullptr, NewError(Format("Cannot wait for event %v: too many nested waits (%v)",
                                       event->Name(), kMaxNestedWaits))};
    }
    RootMonitorPtr rm;
    if (monitor && monitor->IsRoot()) {
      rm = std::static_pointer_cast<RootMonitor>(monitor);
    } else {
      rm = NewRootMonitor(nullptr, nullptr);
    }
    rm->MarkWaited();
    rm->SetWaitDepth(depth);
    // Actions run on the workers only (the console's thread, for one, must
    // stay the console's: its interrupts and its input are its own). So a
    // waiting worker runs queued tasks meanwhile, and when the pool is quiet
    // it takes its own cascade's task without waking anybody; any other
    // caller only waits, watching briefly before it sleeps.
    const bool onWorker = pool_->OnWorker();
    AddEventResult result = addEvent(event, rm, onWorker && pool_->IsQuiet());
    if (!result.monitor) return result;
    const bool help = onWorker && tNestedWaits < kMaxWaitsOnOneStack;
    ++tNestedWaits;
    const bool finished = pool_->RunUntil([&rm] { return rm->CascadeFinished(); }, help);
    --tNestedWaits;
    if (!finished) {
      result.error =
          NewError(Format("Cannot wait for event %v: the processor has stopped", event->Name()));
    }
    return result;
  }

  // Called by the watcher when a cascade of this processor has finished.
  void cascadeFinished(const RootMonitorPtr& rm) {
    LogInternalError(queue_->CascadeFinished(*rm));
    if (rm->Waited()) {
      // The waiter may sleep in RunUntil, waiting for exactly this.
      pool_->Notify();
    } else if (hasCascadeObserver_.load(std::memory_order_acquire)) {
      if (CascadeObserver observer = GetUnwaitedCascadeObserver()) observer(rm);
    }
    if (auto handler = rm->GetFinishHandler()) handler(*this);
  }

  Error AddRule(RulePtr rule) override {
    if (!Stopped()) return NewError("Cannot add rule if the processor has not stopped");
    dropTriggeringCache();
    return ruleIndex_->AddRule(std::move(rule));
  }

  void Finish() override {
    pool_->JoinAll();
    running_.store(false, std::memory_order_release);
  }

  bool Stop(std::chrono::nanoseconds grace) override {
    running_.store(false, std::memory_order_release);
    return pool_->Stop(grace);
  }

  bool WaitIdle(std::chrono::nanoseconds timeout) override { return pool_->WaitAllFor(timeout); }

  uint64_t ID() const override { return id_; }

  bool IsTriggering(const Event& event) override {
    // Events of one kind mostly share one kind object (InternKind), and a
    // thread mostly adds events of the kind it added last: the answer for
    // that kind object is kept on the thread, valid while the rules stay
    // the same, so that such an event costs neither the cache's lock nor
    // hashing its kind's texts.
    LastKind& last = tLastKind;
    const uint64_t generation = rulesGeneration_.load(std::memory_order_acquire);
    if (last.kind == event.SharedKind() && last.processor == id_ && last.generation == generation) {
      return last.answer;
    }
    bool answer;
    {
      pool::MutexLock l(triggeringCacheLock_);
      auto it = triggeringCache_.find(event.Kind());
      if (it != triggeringCache_.end()) {
        answer = it->second;
      } else {
        answer = ruleIndex_->IsTriggering(event);
        // Programs may make a new kind for every event; a full cache starts
        // over so that it cannot grow with the number of events.
        if (triggeringCache_.size() >= kMaxTriggeringCache) triggeringCache_.clear();
        triggeringCache_.emplace(event.Kind(), answer);
      }
    }
    // Holding the kind keeps its address from being reused by another kind.
    last = LastKind{id_, generation, event.SharedKind(), answer};
    return answer;
  }

  KindPtr InternKind(std::string_view dotted) override {
    pool::MutexLock l(kindsLock_);
    auto it = kinds_.find(dotted);
    if (it != kinds_.end()) return it->second;
    // Like the triggering cache: a full table starts over, so that a
    // program making a new kind per event cannot grow it without bound.
    if (kinds_.size() >= kMaxTriggeringCache) kinds_.clear();
    auto kind = std::make_shared<const std::vector<std::string>>(SplitDots(dotted));
    kinds_.emplace(std::string(dotted), kind);
    return kind;
  }

  RootMonitorPtr NewRootMonitor(MapPtr context, RuleScopePtr scope) override {
    if (!scope) scope = AllowAllScope();
    return engine::NewRootMonitor(std::move(context), std::move(scope), pumpView_);
  }

  std::map<std::string, Error> ProcessEvent(const EventPtr& event,
                                            const MonitorPtr& parent) override {
    const RuleScope& scope = *parent->Scope();
    // The rules are used through plain pointers: the index does not change
    // while the processor runs, and an index replaced by Reset is kept
    // while workers may still use it, so no rule's reference count is
    // touched per event (one count that every worker would update).
    MatchScratch scratch;
    const std::vector<const RulePtr*>* found = &scratch.found();
    LastMatch& last = tLastMatch;
    const uint64_t generation = rulesGeneration_.load(std::memory_order_acquire);
    if (last.kind == event->SharedKind() && last.processor == id_ &&
        last.generation == generation) {
      // Read before any action runs: a nested ProcessEvent on this thread
      // may replace it.
      found = &last.found;
    } else if (ruleIndex_->MatchRules(*event, &scratch.found())) {
      last.processor = id_;
      last.generation = generation;
      last.kind = event->SharedKind();
      last.found.assign(scratch.found().begin(), scratch.found().end());
    }
    EventTracer().record(*event, kPlaceProcessEvent, {"Processing event"});

    // Filtered in place: drop rules outside the cascade's scope, then the
    // suppressed ones. Only rules that pass the scope suppress others.
    std::vector<const Rule*>& executing = scratch.rules();
    std::vector<const std::string*> suppressed;
    for (const RulePtr* candidate : *found) {
      const Rule& rule = **candidate;
      if (!scope.IsAllowedAll(*rule.ScopeMatch)) continue;
      for (const std::string& name : rule.SuppressionList) suppressed.push_back(&name);
      executing.push_back(&rule);
    }
    if (!suppressed.empty()) {
      std::erase_if(executing, [&](const Rule* rule) {
        return std::any_of(suppressed.begin(), suppressed.end(),
                           [&](const std::string* s) { return *s == rule->Name; });
      });
    }
    if (executing.size() > 1) {
      std::sort(executing.begin(), executing.end(),
                [](const Rule* a, const Rule* b) { return a->Priority < b->Priority; });
    }
    if (EventTracer().Active()) {
      EventTracer().record(*event, kPlaceProcessEvent,
                           {"Running rules: ", RuleListText(executing)});
    }

    std::map<std::string, Error> errors;
    const void* previous = tRunningFor;
    const RootMonitor* previousRoot = tRunningRoot;
    tRunningFor = this;
    tRunningRoot = parent->Root();  // held by the unfinished parent
    for (const Rule* rule : executing) {
      Error err = RunAction(*rule, parent, event);
      if (err) {
        errors[rule->Name] = std::move(err);
        if (failOnFirstError_.load(std::memory_order_relaxed)) break;
      }
    }
    tRunningFor = previous;
    tRunningRoot = previousRoot;
    return errors;
  }

  Error Reset() override {
    if (!Stopped()) return NewError("Cannot reset processor if it has not stopped");
    dropTriggeringCache();
    // A worker left running by a Stop may still use the old index's rules
    // (ProcessEvent holds them by plain pointers): the index is kept until
    // no worker is left.
    if (pool_->WorkerCount() > 0) retiredIndexes_.push_back(std::move(ruleIndex_));
    ruleIndex_ = NewRuleIndex();
    return nullptr;
  }

  std::map<std::string, RulePtr> Rules() const override { return ruleIndex_->Rules(); }

  void SetFailOnFirstErrorInTriggerSequence(bool v) override {
    failOnFirstError_.store(v, std::memory_order_relaxed);
  }

  void SetRootMonitorErrorObserver(RootMonitorErrorObserver observer) override {
    pool::MutexLock l(observerLock_);
    rmErrorObserver_ = std::move(observer);
  }

  RootMonitorErrorObserver GetRootMonitorErrorObserver() const override {
    pool::MutexLock l(observerLock_);
    return rmErrorObserver_;
  }

  void SetUnwaitedCascadeObserver(CascadeObserver observer) override {
    pool::MutexLock l(observerLock_);
    hasCascadeObserver_.store(static_cast<bool>(observer), std::memory_order_release);
    cascadeObserver_ = std::move(observer);
  }

  CascadeObserver GetUnwaitedCascadeObserver() const {
    pool::MutexLock l(observerLock_);
    return cascadeObserver_;
  }

  void Start() override {
    pool_->SetWorkerCount(workerCount_, false);
    // The pool may have been refused threads; only workers make it run.
    running_.store(pool_->WorkerCount() > 0, std::memory_order_release);
  }

  std::string Status() const override { return pool_->Status(); }
  // Read on every AddEvent: a flag, so adding threads do not contend with the
  // workers for the pool's worker lock. Only Start and Finish change the
  // worker count, and they set it.
  bool Stopped() const override { return !running_.load(std::memory_order_acquire); }

  std::string String() const override {
    return Format("TarvokProcessor %v (workers:%v)", id_, workerCount_);
  }

  int64_t Workers() const override { return workerCount_; }

  EventTaskQueue& Queue() override { return *queue_; }
  size_t TriggeringCacheSize() override {
    pool::MutexLock l(triggeringCacheLock_);
    return triggeringCache_.size();
  }
  size_t PumpEntryCount() const override { return messageQueue_->EntryCount(); }

 private:
  // AddEvent; with `runHere` the task is queued without waking a worker,
  // for the calling thread to take it itself.
  AddEventResult addEvent(const EventPtr& event, MonitorPtr eventMonitor, bool runHere) {
    if (Stopped()) {
      return {nullptr, NewError("Cannot add event if the processor is not running")};
    }
    EventTracer().record(*event, kPlaceAddEvent, {"Event added to the processor"});
    if (!IsTriggering(*event)) {
      EventTracer().record(*event, kPlaceAddEvent, {"Event was skipped"});
      if (eventMonitor) LogInternalError(eventMonitor->Skip(event));
      return {nullptr, nullptr};
    }
    // Once a cascade started here finishes, the watcher is told (after the
    // finish message's observers have run).
    if (!eventMonitor) {
      // The common case, a new cascade: its root is made active at once.
      eventMonitor =
          engine::NewActiveRootMonitor(event, nullptr, AllowAllScope(), pumpView_, &watcher_);
    } else if (Error err = eventMonitor->IsRoot()
                               ? static_cast<RootMonitor&>(*eventMonitor).Activate(event, &watcher_)
                               : eventMonitor->Activate(event)) {
      LogInternalError(err);
      return {nullptr, err};
    }
    EventTracer().record(*event, kPlaceAddEvent, {"Adding task to thread pool"});
    if (!pool_->AddTask(EventTask(this, eventMonitor), !runHere)) {
      return {nullptr, NewError("Cannot add event if the processor is not running")};
    }
    return {std::move(eventMonitor), nullptr};
  }

  // Runs one action; an exception escaping it is turned into the rule's
  // error so that a broken action cannot take the worker thread down.
  Error RunAction(const Rule& rule, const MonitorPtr& monitor, const EventPtr& event) {
    if (!rule.Action) return nullptr;
    try {
      return rule.Action(*this, monitor, event);
    } catch (const std::exception& ex) {
      return NewError(Format("Rule %v failed: %v", rule.Name, ex.what()));
    }
  }

  void dropTriggeringCache() {
    pool::MutexLock l(triggeringCacheLock_);
    triggeringCache_.clear();
    rulesGeneration_.fetch_add(1, std::memory_order_acq_rel);
  }

  const uint64_t id_;
  const int64_t workerCount_;
  std::atomic<bool> failOnFirstError_{false};
  std::atomic<bool> running_{false};
  const std::shared_ptr<pubsub::EventPump> messageQueue_;
  // The pump without a reference count, for the root monitors made here
  // (see NewRootMonitor): counting every root's reference would make the
  // adding thread and the workers take turns at the pump's counter.
  const std::shared_ptr<pubsub::EventPump> pumpView_{std::shared_ptr<void>(), messageQueue_.get()};
  const std::shared_ptr<EventTaskQueue> queue_;
  std::shared_ptr<Pool> pool_;
  FinishWatcher watcher_;
  std::unique_ptr<RuleIndex> ruleIndex_;                    // changed only while stopped
  std::vector<std::unique_ptr<RuleIndex>> retiredIndexes_;  // see Reset
  pool::Mutex triggeringCacheLock_;
  // Counts changes of the rules; a thread's remembered answer (tLastKind)
  // holds for the generation it was made in.
  std::atomic<uint64_t> rulesGeneration_{0};
  std::unordered_map<std::vector<std::string>, bool, KindHash> triggeringCache_
      GUARDED_BY(triggeringCacheLock_);
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  pool::Mutex kindsLock_;
  std::unordered_map<std::string, KindPtr, TextHash, std::equal_to<>> kinds_ GUARDED_BY(kindsLock_);
  mutable pool::Mutex observerLock_;
  RootMonitorErrorObserver rmErrorObserver_ GUARDED_BY(observerLock_);
  CascadeObserver cascadeObserver_ GUARDED_BY(observerLock_);
  // Read for every finished cascade; set with the observer.
  std::atomic<bool> hasCascadeObserver_{false};
};

void FinishWatcher::CascadeFinished(const RootMonitorPtr& rm) { p_->cascadeFinished(rm); }

}  // namespace

std::shared_ptr<Processor> NewProcessor(int64_t workerCount) {
  return std::make_shared<EventProcessor>(workerCount);
}

}  // namespace ovra::engine
