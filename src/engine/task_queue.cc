#include "engine/task_queue.h"

#include <thread>
#include <utility>

#include "engine/debug.h"
#include "engine/processor.h"
#include "engine/util.h"
#include "value/format.h"

namespace ovra::engine {

TaskError::TaskError(std::map<std::string, Error> errorMap, EventPtr event,
                     std::weak_ptr<engine::Monitor> monitor)
    : ErrorMap(std::move(errorMap)), Event(std::move(event)), Monitor(std::move(monitor)) {}

std::string TaskError::Text() const {
  std::string out = Format("Taskerror%v:", ErrorMap.size() == 1 ? "" : "s");
  out.push_back('\n');
  std::string path;
  if (auto m = Monitor.lock()) {
    path = m->EventPathString();
  } else if (Event) {
    path = Event->Name();  // the cascade is gone; its own event is all we know
  }
  bool first = true;
  for (const auto& [name, err] : ErrorMap) {  // std::map: ascending names
    if (!first) out.push_back('\n');
    first = false;
    out.append(path);
    out.append(Format(" -> %v : %v", name, ErrorText(err)));
  }
  return out;
}

EventTask::EventTask(Processor* p, MonitorPtr m) : p_(p), m_(std::move(m)) {}

namespace {

// The default text form of an error map: "map[a:text b:text]".
std::string ErrorMapText(const std::map<std::string, Error>& errors) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, err] : errors) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(name);
    out.push_back(':');
    out.append(ErrorText(err));
  }
  out.push_back(']');
  return out;
}

}  // namespace

Error EventTask::Run() {
  const EventPtr& e = m_->ActiveEvent();
  EventTracer().record(*e, "Task.Run", {"Running task"});
  std::map<std::string, Error> errors = p_->ProcessEvent(e, m_);
  if (errors.empty()) {
    LogInternalError(m_->Finish());
    return nullptr;
  }
  if (EventTracer().Active()) {
    EventTracer().record(*e, "Task.Run", {"Task had errors:" + ErrorMapText(errors)});
  }
  return std::make_shared<TaskError>(std::move(errors), e, m_);
}

void EventTask::HandleError(const Error& e) {
  auto taskError = std::dynamic_pointer_cast<const TaskError>(e);
  if (!taskError) {
    // Run only returns TaskErrors; anything else still gets recorded as one,
    // so the cascade's error list never holds an empty entry.
    taskError =
        std::make_shared<TaskError>(std::map<std::string, Error>{{"", e}}, m_->ActiveEvent(), m_);
  }
  m_->SetErrors(std::move(taskError));
  LogInternalError(m_->Finish());
  if (auto observer = p_->GetRootMonitorErrorObserver()) observer(m_->RootMonitor());
}

std::string EventTask::String() const {
  return Format("Task: %v %v %v", p_->String(), m_->String(), m_->ActiveEvent()->String());
}

EventTaskQueue::EventTaskQueue()
    : inbox_(std::make_unique<Slot[]>(kInbox)),
      random_((uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {
  for (uint64_t i = 0; i < kInbox; ++i) inbox_[i].seq.store(i, std::memory_order_relaxed);
}

size_t EventTaskQueue::drawBelow(size_t n) {
  uint64_t z = (random_ += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  z ^= z >> 31;
  // Scaled to [0, n) by a multiply (the bias is below n / 2^64).
  return static_cast<size_t>((static_cast<unsigned __int128>(z) * n) >> 64);
}

void EventTaskQueue::Push(EventTask task) {
  const MonitorPtr& m = task.monitor();
  if (m->IsFinished()) {
    LogInternalError(NewError("Cannot queue a task of a finished monitor"));
    return;
  }
  m->Root()->TaskQueued();
  if (pushInbox(task)) return;
  pool::MutexLock l(lock_);
  // Everything in the inbox was pushed before this task: it goes first.
  drainLocked(true);
  pushLocked(std::move(task));
  direct_.store(direct_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
}

bool EventTaskQueue::pushInbox(EventTask& task) {
  uint64_t pos = tail_.load(std::memory_order_relaxed);
  Slot* slot;
  for (;;) {
    slot = &inbox_[pos & (kInbox - 1)];
    const uint64_t seq = slot->seq.load(std::memory_order_acquire);
    const auto ahead = static_cast<int64_t>(seq - pos);
    if (ahead == 0) {
      // The claim is the push as Size and the pool's sleepers see it: a
      // full fence, ordered before the pool's look at its sleepers.
      if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
        break;
      }
    } else if (ahead < 0) {
      return false;  // the place still holds the task of the previous round
    } else {
      pos = tail_.load(std::memory_order_relaxed);  // another push claimed it
    }
  }
  slot->task.emplace(std::move(task));
  slot->seq.store(pos + 1, std::memory_order_release);
  return true;
}

void EventTaskQueue::drainLocked(bool all) {
  uint64_t h = head_.load(std::memory_order_relaxed);
  const uint64_t end = all ? tail_.load(std::memory_order_acquire) : 0;
  bool moved = false;
  for (;;) {
    Slot& slot = inbox_[h & (kInbox - 1)];
    if (slot.seq.load(std::memory_order_acquire) != h + 1) {
      if (!all || h >= end) break;
      // Claimed, and its pushing thread is filling it: a few instructions,
      // unless that thread was preempted just now.
      std::this_thread::yield();
      continue;
    }
    pushLocked(std::move(*slot.task));
    slot.task.reset();
    slot.seq.store(h + kInbox, std::memory_order_release);
    ++h;
    moved = true;
  }
  if (moved) head_.store(h, std::memory_order_release);
}

void EventTaskQueue::pushLocked(EventTask task) {
  const Monitor& m = *task.monitor();
  RootMonitor* rm = m.Root();  // held by the unfinished monitor
  const int64_t priority = m.Priority() < 0 ? 0 : m.Priority();
  sorted_.store(sorted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  if (rm->queueSlot_ == RootMonitor::kNoQueueSlot) {
    rm->queueSlot_ = active_.size();
    active_.push_back(Cascade{rm, std::move(task), nullptr, priority});
    return;
  }
  Cascade& c = active_[rm->queueSlot_];
  if (!c.more) {
    if (!spare_.empty()) {
      c.more = std::move(spare_.back());
      spare_.pop_back();
    } else {
      c.more = std::make_unique<common::sortutil::PriorityQueue<EventTask>>();
    }
    if (c.single) {
      c.more->Push(std::move(*c.single), c.singlePriority);
      c.single.reset();
    }
  }
  c.more->Push(std::move(task), priority);
}

std::optional<EventTask> EventTaskQueue::popLocked() {
  drainLocked(false);
  if (active_.empty()) return std::nullopt;
  size_t idx = 0;
  if (active_.size() > 1) {
    idx = drawBelow(active_.size());
  }
  Cascade& c = active_[idx];
  std::optional<EventTask> task;
  bool emptied;
  if (c.more) {
    task = c.more->Pop();
    emptied = c.more->Size() == 0;
    if (emptied) {
      c.more->Clear();
      if (spare_.size() < kMaxSpare) spare_.push_back(std::move(c.more));
      c.more.reset();
    }
  } else {
    task = std::move(c.single);
    c.single.reset();
    emptied = true;
  }
  sorted_.store(sorted_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
  taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  c.root->TaskTaken();
  if (emptied) {
    // Swap-remove from the dense array.
    c.root->queueSlot_ = RootMonitor::kNoQueueSlot;
    if (idx + 1 != active_.size()) {
      active_[idx] = std::move(active_.back());
      active_[idx].root->queueSlot_ = idx;
    }
    active_.pop_back();
  }
  return task;
}

bool EventTaskQueue::HasWork() {
  if (sorted_.load(std::memory_order_acquire) > 0) return true;
  const uint64_t h = head_.load(std::memory_order_acquire);
  return inbox_[h & (kInbox - 1)].seq.load(std::memory_order_acquire) == h + 1;
}

std::optional<EventTask> EventTaskQueue::Pop() {
  // Idle workers look often; an empty queue is seen without the lock, so
  // that they do not contend with each other for it.
  if (!HasWork()) return std::nullopt;
  pool::MutexLock l(lock_);
  return popLocked();
}

std::optional<EventTask> EventTaskQueue::TryPop() {
  if (!HasWork() || !lock_.TryLock()) return std::nullopt;
  std::optional<EventTask> task = popLocked();
  lock_.Unlock();
  return task;
}

size_t EventTaskQueue::Size() {
  // Each counter only grows and nothing is taken before it is pushed, so
  // reading the takes first never gives less than zero.
  const uint64_t taken = taken_.load(std::memory_order_seq_cst);
  const uint64_t direct = direct_.load(std::memory_order_seq_cst);
  const uint64_t claimed = tail_.load(std::memory_order_seq_cst);
  return static_cast<size_t>(claimed + direct - taken);
}

void EventTaskQueue::Clear() {
  std::vector<Cascade> dropped;
  {
    pool::MutexLock l(lock_);
    drainLocked(true);
    uint64_t n = 0;
    for (Cascade& c : active_) {
      c.root->queueSlot_ = RootMonitor::kNoQueueSlot;
      int64_t k = c.more ? static_cast<int64_t>(c.more->Size()) : (c.single ? 1 : 0);
      for (int64_t i = 0; i < k; ++i) c.root->TaskTaken();
      n += static_cast<uint64_t>(k);
    }
    // The tasks (and with them the cascades' monitors) go after the lock
    // is released below.
    dropped.swap(active_);
    spare_.clear();
    sorted_.store(0, std::memory_order_release);
    taken_.store(taken_.load(std::memory_order_relaxed) + n, std::memory_order_seq_cst);
  }
  Changed();
}

size_t EventTaskQueue::CascadeCount() {
  pool::MutexLock l(lock_);
  drainLocked(false);
  return active_.size();
}

Error EventTaskQueue::CascadeFinished(const RootMonitor& rm) {
  if (rm.QueuedTasks() > 0) return NewError("Finished monitor left events behind");
  return nullptr;
}

std::shared_ptr<EventTaskQueue> NewTaskQueue() { return std::make_shared<EventTaskQueue>(); }

}  // namespace ovra::engine
