#include "engine/task_queue.h"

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

EventTask::EventTask(Processor* p, MonitorPtr m, EventPtr e)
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

Error EventTask::Run() {
  EventTracer().record(*e_, "Task.Run", {"Running task"});
  std::map<std::string, Error> errors = p_->ProcessEvent(e_, m_);
  if (errors.empty()) {
    LogInternalError(m_->Finish());
    return nullptr;
  }
  if (EventTracer().Active()) {
    EventTracer().record(*e_, "Task.Run", {"Task had errors:" + ErrorMapText(errors)});
  }
  return std::make_shared<TaskError>(std::move(errors), e_, m_);
}

void EventTask::HandleError(const Error& e) {
  auto taskError = std::dynamic_pointer_cast<const TaskError>(e);
  if (!taskError) {
    // Run only returns TaskErrors; anything else still gets recorded as one,
    // so the cascade's error list never holds an empty entry.
    taskError = std::make_shared<TaskError>(std::map<std::string, Error>{{"", e}}, e_, m_);
  }
  m_->SetErrors(std::move(taskError));
  LogInternalError(m_->Finish());
  if (auto observer = p_->GetRootMonitorErrorObserver()) observer(m_->RootMonitor());
}

std::string EventTask::String() const {
  return Format("Task: %v %v %v", p_->String(), m_->String(), e_->String());
}

EventTaskQueue::EventTaskQueue() : random_(std::random_device{}()) {}

void EventTaskQueue::Push(EventTask task) {
  const MonitorPtr& m = task.monitor();
  RootMonitorPtr rm = m->RootMonitor();
  if (!rm) {
    LogInternalError(NewError("Cannot queue a task of a finished cascade"));
    return;
  }
  int64_t priority = m->Priority();
  uint64_t id = rm->ID();
  pool::MutexLock l(lock_);
  auto it = queues_.find(id);
  if (it == queues_.end()) {
    if (!spare_.empty()) {
      Queues::node_type node = std::move(spare_.back());
      spare_.pop_back();
      node.key() = id;
      it = queues_.insert(std::move(node)).position;
    } else {
      it = queues_.try_emplace(id).first;
    }
    it->second.id = id;
  }
  Cascade& c = it->second;
  c.queue.Push(std::move(task), priority);
  ++size_;
  if (c.activePos == kInactive) {
    c.activePos = active_.size();
    active_.push_back(&c);
  }
}

std::optional<EventTask> EventTaskQueue::popLocked() {
  if (active_.empty()) return std::nullopt;
  size_t idx = 0;
  if (active_.size() > 1) {
    idx = std::uniform_int_distribution<size_t>(0, active_.size() - 1)(random_);
  }
  Cascade* c = active_[idx];
  std::optional<EventTask> task = c->queue.Pop();
  --size_;
  if (c->queue.Size() == 0) {
    // Swap-remove from the dense array of cascades with tasks, then drop the
    // entry, keeping its node (and the queue's storage) for the next cascade.
    Cascade* last = active_.back();
    active_[c->activePos] = last;
    last->activePos = c->activePos;
    active_.pop_back();
    c->activePos = kInactive;
    Queues::node_type node = queues_.extract(c->id);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(node));
  }
  return task;
}

std::optional<EventTask> EventTaskQueue::Pop() {
  pool::MutexLock l(lock_);
  return popLocked();
}

size_t EventTaskQueue::Size() {
  pool::MutexLock l(lock_);
  return size_;
}

void EventTaskQueue::Clear() {
  {
    pool::MutexLock l(lock_);
    queues_.clear();
    active_.clear();
    spare_.clear();
    size_ = 0;
  }
  Changed();
}

size_t EventTaskQueue::CascadeCount() {
  pool::MutexLock l(lock_);
  return queues_.size();
}

Error EventTaskQueue::CascadeFinished(uint64_t id) {
  pool::MutexLock l(lock_);
  auto it = queues_.find(id);
  if (it != queues_.end() && it->second.queue.Size() > 0) {
    return NewError("Finished monitor left events behind");
  }
  return nullptr;
}

std::shared_ptr<EventTaskQueue> NewTaskQueue() { return std::make_shared<EventTaskQueue>(); }

}  // namespace ovra::engine
