#include "engine/task_queue.h"

#include <utility>

#include "engine/debug.h"
#include "engine/processor.h"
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

Task::Task(Processor* p, MonitorPtr m, EventPtr e)
    : p_(p), m_(std::move(m)), e_(std::move(e)) {}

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

Error Task::Run() {
  EventTracer().record(*e_, "Task.Run", {"Running task"});
  std::map<std::string, Error> errors = p_->ProcessEvent(e_, m_);
  if (errors.empty()) {
    m_->Finish();
    return nullptr;
  }
  EventTracer().record(*e_, "Task.Run", {"Task had errors:" + ErrorMapText(errors)});
  return std::make_shared<TaskError>(std::move(errors), e_, m_);
}

void Task::HandleError(const Error& e) {
  m_->SetErrors(std::dynamic_pointer_cast<const TaskError>(e));
  m_->Finish();
  if (auto observer = p_->GetRootMonitorErrorObserver()) observer(m_->RootMonitor());
}

std::string Task::String() const {
  return Format("Task: %v %v %v", p_->String(), m_->String(), e_->String());
}

TaskQueue::TaskQueue(std::shared_ptr<pubsub::EventPump> ep)
    : random_(std::random_device{}()), messageQueue_(std::move(ep)) {}

void TaskQueue::Push(std::shared_ptr<pool::Task> task) {
  auto t = std::dynamic_pointer_cast<Task>(task);
  if (!t) throw InternalError("The task queue only takes event tasks");
  RootMonitorPtr rm = t->monitor()->RootMonitor();
  if (!rm) throw InternalError("Cannot queue a task of a finished cascade");
  int64_t priority = t->monitor()->Priority();
  uint64_t id = rm->ID();
  bool wake;
  {
    std::lock_guard<std::mutex> l(lock_);
    auto [it, inserted] = queues_.try_emplace(id);
    Cascade& c = it->second;
    if (inserted) {
      c.id = id;
      std::weak_ptr<TaskQueue> self = weak_from_this();
      std::weak_ptr<RootMonitor> weakRoot = rm;
      messageQueue_->AddObserver(kMessageRootMonitorFinished, pubsub::EventSource(rm),
                                 [self, id, weakRoot](const std::string&,
                                                      const pubsub::EventSource&) {
                                   auto q = self.lock();
                                   auto root = weakRoot.lock();
                                   if (q && root) q->finishCheck(id, root);
                                 });
    }
    c.queue.Push(std::move(t), priority);
    ++size_;
    if (c.activePos == kInactive) {
      c.activePos = active_.size();
      active_.push_back(&c);
    }
    wake = waiters_ > 0;
  }
  if (wake) waitersCond_.notify_all();
}

std::shared_ptr<pool::Task> TaskQueue::popLocked() {
  if (active_.empty()) return nullptr;
  size_t idx = 0;
  if (active_.size() > 1) {
    idx = std::uniform_int_distribution<size_t>(0, active_.size() - 1)(random_);
  }
  Cascade* c = active_[idx];
  std::optional<std::shared_ptr<Task>> task = c->queue.Pop();
  --size_;
  if (c->queue.Size() == 0) {
    // Swap-remove from the dense array of cascades with tasks.
    Cascade* last = active_.back();
    active_[c->activePos] = last;
    last->activePos = c->activePos;
    active_.pop_back();
    c->activePos = kInactive;
  }
  return task ? std::move(*task) : nullptr;
}

std::shared_ptr<pool::Task> TaskQueue::Pop() {
  std::lock_guard<std::mutex> l(lock_);
  return popLocked();
}

std::shared_ptr<pool::Task> TaskQueue::PopOrWait(const std::atomic<bool>& done) {
  std::unique_lock<std::mutex> l(lock_);
  for (;;) {
    if (done.load(std::memory_order_acquire)) return nullptr;
    if (auto task = popLocked()) return task;
    ++waiters_;
    waitersCond_.wait(l);
    --waiters_;
  }
}

void TaskQueue::WakeWaiters() {
  // Taking the lock orders this wake-up after a waiter's check of its flag.
  { std::lock_guard<std::mutex> l(lock_); }
  waitersCond_.notify_all();
}

size_t TaskQueue::Size() {
  std::lock_guard<std::mutex> l(lock_);
  return size_;
}

void TaskQueue::Clear() {
  std::lock_guard<std::mutex> l(lock_);
  queues_.clear();
  active_.clear();
  size_ = 0;
}

size_t TaskQueue::CascadeCount() {
  std::lock_guard<std::mutex> l(lock_);
  return queues_.size();
}

void TaskQueue::finishCheck(uint64_t id, const std::shared_ptr<RootMonitor>& rm) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = queues_.find(id);
  if (it != queues_.end()) {
    if (it->second.queue.Size() > 0) throw InternalError("Finished monitor left events behind");
    queues_.erase(it);
  }
  messageQueue_->RemoveObservers(kMessageRootMonitorFinished, pubsub::EventSource(rm));
}

std::shared_ptr<TaskQueue> NewTaskQueue(std::shared_ptr<pubsub::EventPump> ep) {
  return std::make_shared<TaskQueue>(std::move(ep));
}

}  // namespace ovra::engine
