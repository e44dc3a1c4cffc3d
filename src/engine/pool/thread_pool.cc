#include "engine/pool/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace ovra::engine::pool {

namespace {

// The pool whose worker the current thread is, if any. A task that waits for
// its own pool (JoinAll, WaitAll) cannot wait for its own worker to stop or
// become idle; the waits leave that worker out instead of hanging.
thread_local const void* current_pool = nullptr;

}  // namespace

// The state shared by the pool object and its workers. Each worker thread
// holds a reference, so the state outlives the ThreadPool object for as long
// as a worker still runs.
struct ThreadPool::Core {
  explicit Core(std::shared_ptr<TaskQueue> q) : queue(std::move(q)) {}

  // What a worker does next.
  enum class Next { kTask, kIdle, kStop };

  // Decides the worker's next step. `was_idle`: the worker comes back from
  // waiting and leaves the idle set in the same critical section.
  Next GetTask(uint64_t id, bool was_idle, std::shared_ptr<Task>* task);
  void WaitForWork();
  void WakeWorkers();
  static void WorkerMain(std::shared_ptr<Core> core, uint64_t id);

  const std::shared_ptr<TaskQueue> queue;

  // Serialises pushes and pops through the pool.
  std::mutex queue_mu;

  // Worker state.
  mutable std::mutex worker_mu;
  // Notified (after a change under worker_mu) when a worker becomes idle or
  // stops: what SetWorkerCount, WaitAll and JoinAll wait for.
  std::condition_variable state_cv;
  uint64_t next_worker_id = 0;      // GUARDED_BY(worker_mu)
  std::set<uint64_t> workers;       // GUARDED_BY(worker_mu)
  std::set<uint64_t> idle_workers;  // GUARDED_BY(worker_mu)
  // Number of workers that must still stop; -1 while a join is under way.
  // Written under worker_mu; read without it by idle workers deciding
  // whether to wake, hence atomic.
  std::atomic<int64_t> kill{0};
  // Counts every change of `kill` by a caller, so that a caller waiting for
  // its shrink notices when another call changed the target.
  uint64_t kill_epoch = 0;  // GUARDED_BY(worker_mu)

  // Idle workers wait on new_task_cv. Every change that should wake them (a
  // push, a stop request) takes wake_mu before notifying, and a worker
  // checks for work under wake_mu before it blocks: no lost wake-ups.
  std::mutex wake_mu;
  std::condition_variable new_task_cv;

  // Load regulation.
  std::mutex regulation_mu;
  int64_t too_many_threshold = std::numeric_limits<int32_t>::max();  // GUARDED_BY(regulation_mu)
  std::function<void()> too_many_callback;                           // GUARDED_BY(regulation_mu)
  bool too_many_triggered = false;                                   // GUARDED_BY(regulation_mu)
  int64_t too_few_threshold = 0;                                     // GUARDED_BY(regulation_mu)
  std::function<void()> too_few_callback;                            // GUARDED_BY(regulation_mu)
  bool too_few_triggered = false;                                    // GUARDED_BY(regulation_mu)
};

ThreadPool::Core::Next ThreadPool::Core::GetTask(uint64_t id, bool was_idle,
                                                 std::shared_ptr<Task>* task) {
  int64_t k;
  {
    std::unique_lock<std::mutex> lock(worker_mu);
    if (was_idle) idle_workers.erase(id);
    k = kill.load();
    if (k > 0) {
      // Leave the worker set in the same step as taking the stop request, so
      // that the set never counts a worker that is already on its way out.
      kill.store(k - 1);
      workers.erase(id);
      lock.unlock();
      state_cv.notify_all();
      return Next::kStop;
    }
  }
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(queue_mu);
    *task = queue->Pop();
    if (*task) return Next::kTask;
    std::lock_guard<std::mutex> reg(regulation_mu);
    int64_t size = static_cast<int64_t>(queue->Size());
    if (too_many_triggered && size < too_many_threshold) too_many_triggered = false;
    if (!too_few_triggered && size <= too_few_threshold) {
      too_few_triggered = true;
      callback = too_few_callback;
    }
  }
  if (callback) callback();
  // During a join a worker stops once it finds the queue empty, unless a
  // new worker count cancelled the join meanwhile.
  if (k == -1) {
    std::unique_lock<std::mutex> lock(worker_mu);
    if (kill.load() == -1) {
      workers.erase(id);
      lock.unlock();
      state_cv.notify_all();
      return Next::kStop;
    }
  }
  return Next::kIdle;
}

void ThreadPool::Core::WaitForWork() {
  std::unique_lock<std::mutex> lock(wake_mu);
  new_task_cv.wait(lock, [this] { return kill.load() != 0 || queue->Size() > 0; });
}

void ThreadPool::Core::WakeWorkers() {
  { std::lock_guard<std::mutex> lock(wake_mu); }
  new_task_cv.notify_all();
}

void ThreadPool::Core::WorkerMain(std::shared_ptr<Core> core, uint64_t id) {
  current_pool = core.get();
  bool was_idle = false;
  for (;;) {
    std::shared_ptr<Task> task;
    Next next = core->GetTask(id, was_idle, &task);
    was_idle = false;
    if (next == Next::kStop) break;
    if (next == Next::kIdle) {
      {
        std::lock_guard<std::mutex> lock(core->worker_mu);
        core->idle_workers.insert(id);
      }
      core->state_cv.notify_all();
      core->WaitForWork();
      was_idle = true;
      continue;
    }
    if (Error err = task->Run()) task->HandleError(err);
  }
  // GetTask has taken the worker out of the worker set already.
}

ThreadPool::ThreadPool(std::shared_ptr<TaskQueue> queue)
    : core_(std::make_shared<Core>(std::move(queue))) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(core_->worker_mu);
    core_->kill.store(-1);
    core_->kill_epoch++;
  }
  core_->WakeWorkers();
}

void ThreadPool::AddTask(std::shared_ptr<Task> task) {
  Core& c = *core_;
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(c.queue_mu);
    c.queue->Push(std::move(task));
    {
      std::lock_guard<std::mutex> reg(c.regulation_mu);
      int64_t size = static_cast<int64_t>(c.queue->Size());
      if (c.too_few_triggered && size > c.too_few_threshold) c.too_few_triggered = false;
      if (!c.too_many_triggered && size >= c.too_many_threshold) {
        c.too_many_triggered = true;
        callback = c.too_many_callback;
      }
    }
    // The push is visible before wake_mu is taken, and an idle worker checks
    // the queue under wake_mu before it blocks: it either sees the task or is
    // already waiting when the notification comes.
    { std::lock_guard<std::mutex> wake(c.wake_mu); }
    c.new_task_cv.notify_one();
  }
  if (callback) callback();
}

void ThreadPool::SetWorkerCount(int64_t count, bool wait) {
  Core& c = *core_;
  const size_t target = count < 0 ? 0 : static_cast<size_t>(count);
  bool shrink = false;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(c.worker_mu);
    // Workers that took a stop request have left the set already, so `live`
    // is what remains once pending stops are done. The new stop count
    // replaces any earlier one (a shrink, or a join under way), so a request
    // for n workers ends with n workers whatever was pending before.
    const size_t live = c.workers.size();
    const int64_t new_kill = live > target ? static_cast<int64_t>(live - target) : 0;
    if (c.kill.load() != new_kill) {
      c.kill.store(new_kill);
      c.kill_epoch++;
    }
    epoch = c.kill_epoch;
    shrink = new_kill > 0;
    while (c.workers.size() < target) {
      uint64_t id = c.next_worker_id;
      c.workers.insert(id);
      try {
        std::thread(&Core::WorkerMain, core_, id).detach();
      } catch (const std::system_error&) {
        // Out of threads: keep the workers we have.
        c.workers.erase(id);
        break;
      }
      c.next_worker_id++;
    }
  }
  if (shrink) c.WakeWorkers();

  // A caller that is itself a worker of this pool cannot stop or go idle
  // while it waits here.
  const size_t self = current_pool == core_.get() ? 1 : 0;
  std::unique_lock<std::mutex> lock(c.worker_mu);
  if (shrink && wait) {
    c.state_cv.wait(
        lock, [&] { return c.workers.size() <= std::max(target, self) || c.kill_epoch != epoch; });
  }
  if (target > 0) {
    c.state_cv.wait(lock, [&] { return !c.idle_workers.empty() || c.workers.size() <= self; });
  }
}

std::string ThreadPool::Status() const {
  std::lock_guard<std::mutex> lock(core_->worker_mu);
  if (core_->workers.empty()) return kStatusStopped;
  if (core_->kill.load() == -1) return kStatusStopping;
  return kStatusRunning;
}

size_t ThreadPool::WorkerCount() const {
  std::lock_guard<std::mutex> lock(core_->worker_mu);
  return core_->workers.size();
}

std::vector<uint64_t> ThreadPool::WorkerIDs() const {
  std::lock_guard<std::mutex> lock(core_->worker_mu);
  return std::vector<uint64_t>(core_->workers.begin(), core_->workers.end());
}

void ThreadPool::WaitAll() {
  Core& c = *core_;
  const size_t self = current_pool == core_.get() ? 1 : 0;
  std::unique_lock<std::mutex> lock(c.worker_mu);
  for (;;) {
    size_t workers = c.workers.size() - self;
    size_t idle = c.idle_workers.size();
    size_t queued;
    {
      std::lock_guard<std::mutex> q(c.queue_mu);
      queued = c.queue->Size();
    }
    if (workers == 0 || (idle == workers && queued == 0)) return;
    // Workers notify on every transition this waits for. The time-out only
    // covers a queue emptied behind the pool's back (TaskQueue::Clear),
    // which wakes no worker and therefore notifies nobody.
    c.state_cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void ThreadPool::JoinAll() {
  Core& c = *core_;
  uint64_t epoch;
  {
    std::lock_guard<std::mutex> lock(c.worker_mu);
    c.kill.store(-1);
    epoch = ++c.kill_epoch;
  }
  c.WakeWorkers();
  // Called from a task, the calling worker stops once its task returns and
  // it finds the queue empty.
  const size_t self = current_pool == core_.get() ? 1 : 0;
  std::unique_lock<std::mutex> lock(c.worker_mu);
  // A concurrent SetWorkerCount that grows the pool cancels the join.
  c.state_cv.wait(lock, [&] { return c.workers.size() <= self || c.kill_epoch != epoch; });
}

void ThreadPool::SetTooManyThreshold(int64_t threshold) {
  std::lock_guard<std::mutex> lock(core_->regulation_mu);
  core_->too_many_threshold = threshold;
}

void ThreadPool::SetTooManyCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(core_->regulation_mu);
  core_->too_many_callback = std::move(callback);
}

void ThreadPool::SetTooFewThreshold(int64_t threshold) {
  std::lock_guard<std::mutex> lock(core_->regulation_mu);
  core_->too_few_threshold = threshold;
}

void ThreadPool::SetTooFewCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(core_->regulation_mu);
  core_->too_few_callback = std::move(callback);
}

std::shared_ptr<ThreadPool> NewThreadPoolWithQueue(std::shared_ptr<TaskQueue> queue) {
  return std::make_shared<ThreadPool>(std::move(queue));
}

}  // namespace ovra::engine::pool
