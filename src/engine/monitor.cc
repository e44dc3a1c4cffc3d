#include "engine/monitor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "value/block_reuse.h"
#include "value/error.h"
#include "value/format.h"

namespace ovra::engine {

namespace {

// Monitor ids are unique in the process and start at 1.
std::atomic<uint64_t> midcounter{1};

uint64_t newMonID() { return midcounter.fetch_add(1, std::memory_order_relaxed); }

const char* BoolText(bool b) { return b ? "true" : "false"; }

// Recycles the memory of root monitors. A root monitor is made by the
// thread that adds an event and mostly freed by the worker that ran the
// cascade's last task, so with several workers the general allocator's
// lock is taken on both sides for every event and becomes the engine's
// most contended lock. Here each thread keeps the blocks it freed; a full
// cache hands half of them to a shared depot, and an empty one takes a
// handful back, so the depot's lock is taken once per kMove blocks. The
// depot and the caches are bounded; what does not fit goes back to the
// general allocator. (Under the address sanitizer blocks are not recycled,
// so that it still sees every use after free.)
template <size_t Size>
class BlockRecycler {
 public:
  static void* Take() {
#if OVRA_REUSE_BLOCKS
    if (!tGone) {
      Cache& c = tCache;
      if (c.n == 0) c.n = depot_.Take(c.blocks, kMove);
      if (c.n > 0) return c.blocks[--c.n];
    }
#endif
    return NewBlock();
  }

  static void Give(void* block) {
#if OVRA_REUSE_BLOCKS
    if (!tGone) {
      Cache& c = tCache;
      if (c.n == kCache) {
        c.n -= kMove;
        depot_.Give(c.blocks + c.n, kMove);
      }
      c.blocks[c.n++] = block;
      return;
    }
#endif
    DeleteBlock(block);
  }

 private:
  // Blocks start on a cache line, so that a root monitor with its
  // shared-pointer counts spans as few lines as its size allows. A fresh
  // block comes from the general allocator with room to be placed so (an
  // aligned allocation costs several times as much, and while many
  // cascades are queued at once most blocks are fresh); the byte before
  // the block tells how far into its allocation it starts.
  static constexpr uintptr_t kLine = 64;
  static void* NewBlock() {
    auto* raw = static_cast<unsigned char*>(::operator new(Size + kLine));
    auto* block =
        reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(raw) + kLine) & ~(kLine - 1));
    block[-1] = static_cast<unsigned char>(block - raw);  // 1 to 64
    return block;
  }
  static void DeleteBlock(void* p) {
    auto* block = static_cast<unsigned char*>(p);
    ::operator delete(block - block[-1]);
  }
  static constexpr size_t kCache = 64;
  static constexpr size_t kMove = kCache / 2;
  static constexpr size_t kDepot = 4096;

  // Trivially destructible, so that it can be used up to the very end of
  // the process: blocks still in it then are reachable from here.
  class Depot {
   public:
    // Moves up to `max` blocks to `out`; returns how many.
    size_t Take(void** out, size_t max) {
      std::lock_guard<std::mutex> l(mu_);
      const size_t k = std::min(max, n_);
      n_ -= k;
      std::copy(blocks_ + n_, blocks_ + n_ + k, out);
      return k;
    }
    // Keeps the `k` blocks at `in`, or frees those that do not fit.
    void Give(void** in, size_t k) {
      size_t kept;
      {
        std::lock_guard<std::mutex> l(mu_);
        kept = std::min(k, kDepot - n_);
        std::copy(in, in + kept, blocks_ + n_);
        n_ += kept;
      }
      for (size_t i = kept; i < k; ++i) DeleteBlock(in[i]);
    }

   private:
    std::mutex mu_;
    void* blocks_[kDepot] = {};
    size_t n_ = 0;
  };

  struct Cache {
    void* blocks[kCache];
    size_t n = 0;
    // A thread that ends gives its blocks to the depot; after that, this
    // thread's frees go to the general allocator.
    ~Cache() {
      tGone = true;
      depot_.Give(blocks, n);
    }
  };

  static constinit inline Depot depot_;
  static inline thread_local Cache tCache;
  static inline thread_local bool tGone = false;
};

// Allocates root monitors (with their shared-pointer bookkeeping) through
// BlockRecycler.
template <class T>
using RecyclingAllocator = BlockAllocator<T, BlockRecycler>;

}  // namespace

Monitor::Monitor(int64_t priority, MapPtr context, RuleScopePtr scope)
    : id_(newMonID()),
      priority_(priority),
      context_(std::move(context)),
      scope_(std::move(scope)) {}

Monitor::~Monitor() = default;

ChildMonitor::~ChildMonitor() {
  // A long cascade is a long chain of strong parent links; unlink it here
  // one monitor at a time so that freeing it cannot recurse deeply. Only
  // children are ever held as strong parents.
  std::shared_ptr<Monitor> p = std::move(parentStrong_);
  while (p && p.use_count() == 1) {
    std::shared_ptr<Monitor> next = std::move(static_cast<ChildMonitor&>(*p).parentStrong_);
    p = std::move(next);
  }
}

std::shared_ptr<Monitor> Monitor::Parent() const {
  if (IsRoot()) return nullptr;
  const auto& child = static_cast<const ChildMonitor&>(*this);
  if (child.parentStrong_) return child.parentStrong_;
  return child.parentWeak_.lock();
}

RootMonitorPtr Monitor::RootMonitor() const {
  if (IsRoot()) {
    return std::static_pointer_cast<engine::RootMonitor>(
        std::const_pointer_cast<Monitor>(shared_from_this()));
  }
  const auto& child = static_cast<const ChildMonitor&>(*this);
  if (child.rootHold_) return child.rootHold_;
  return child.rootWeak_.lock();
}

Error Monitor::Activate(const EventPtr& e) { return activate(e, nullptr); }

Error RootMonitor::Activate(const EventPtr& e, CascadeWatcher* watcher) {
  return activate(e, watcher);
}

Error Monitor::activate(const EventPtr& e, CascadeWatcher* watcher) {
  if (IsFinished()) return NewError("Cannot activate a finished monitor");
  if (IsActivated()) return NewError("Cannot activate an active monitor");
  if (!e) return NewError("Monitor can only be activated with an event");
  event_ = e;
  root_->descendantActivated(priority_, watcher);
  countedActivation_ = true;
  activated_.store(true, std::memory_order_release);
  return nullptr;
}

Error Monitor::Skip(const EventPtr& e) {
  if (IsFinished()) return NewError("Cannot skip a finished monitor");
  if (IsActivated()) return NewError("Cannot skip an active monitor");
  event_ = e;
  activated_.store(true, std::memory_order_release);
  return Finish();
}

Error Monitor::Finish() {
  if (!IsActivated()) return NewError("Cannot finish a not active monitor");
  if (IsFinished()) return NewError("Cannot finish a finished monitor");
  finished_.store(true, std::memory_order_release);
  // The hold is moved out first: finishing may free the last outside
  // reference to the root, which this keeps alive until the count is done.
  std::shared_ptr<engine::RootMonitor> hold;
  if (!IsRoot()) hold = std::move(static_cast<ChildMonitor&>(*this).rootHold_);
  root_->descendantFinished(this);
  // From now on the root is reached weakly (see the ownership note).
  return nullptr;
}

Error Monitor::Errors(TaskErrorPtr* out) const {
  if (!IsFinished()) return NewError("Cannot get errors on an unfinished monitor");
  *out = err_;
  return nullptr;
}

void Monitor::SetErrors(TaskErrorPtr e) {
  err_ = std::move(e);
  root_->descendantFailed(this);
}

Error Monitor::EventPath(std::vector<EventPtr>* out) const {
  if (!IsFinished()) return NewError("Cannot get event path on an unfinished monitor");
  std::vector<EventPtr>& path = *out;
  path.clear();
  path.push_back(event_);
  const Monitor* last = this;
  std::shared_ptr<Monitor> keep;
  for (std::shared_ptr<Monitor> p = Parent(); p; p = p->Parent()) {
    path.push_back(p->event_);
    last = p.get();
    keep = p;
  }
  if (!last->IsRoot()) {
    // An ancestor was freed (see kPathSegment); the root's event still leads.
    if (RootMonitorPtr root = RootMonitor()) path.push_back(root->event_);
  }
  std::reverse(path.begin(), path.end());
  return nullptr;
}

std::string Monitor::EventPathString() const {
  std::string out;
  std::vector<EventPtr> path;
  if (EventPath(&path)) return out;
  for (const EventPtr& e : path) {
    if (!out.empty()) out.append(" -> ");
    out.append(e ? e->Name() : std::string());
  }
  return out;
}

std::shared_ptr<Monitor> Monitor::NewChildMonitor(int64_t priority) {
  RootMonitorPtr root = RootMonitor();
  if (!root) return nullptr;
  return std::make_shared<ChildMonitor>(priority, shared_from_this(), std::move(root));
}

std::string Monitor::String() const {
  // Built from the root down, so a deep cascade does not recurse.
  std::vector<const Monitor*> chain;
  std::vector<std::shared_ptr<Monitor>> keep;
  chain.push_back(this);
  for (std::shared_ptr<Monitor> p = Parent(); p; p = p->Parent()) {
    chain.push_back(p.get());
    keep.push_back(p);
  }
  std::string text = "<nil>";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Monitor* m = *it;
    text = Format("Monitor %v (parent: %v priority: %v activated: %v finished: %v)", m->id_, text,
                  m->priority_, BoolText(m->IsActivated()), BoolText(m->IsFinished()));
  }
  return text;
}

ChildMonitor::ChildMonitor(int64_t priority, std::shared_ptr<Monitor> parent, RootMonitorPtr root)
    : Monitor(priority, parent->Context(), parent->Scope()) {
  if (!parent->IsRoot()) depth_ = static_cast<const ChildMonitor&>(*parent).depth_ + 1;
  parentWeak_ = parent;
  if (!parent->IsRoot() && depth_ % kPathSegment != 0) parentStrong_ = std::move(parent);
  rootHold_ = std::move(root);
  root_ = rootHold_.get();
  rootWeak_ = rootHold_;
  root_->descendantCreated();
}

RootMonitor::RootMonitor(MapPtr context, RuleScopePtr scope,
                         std::shared_ptr<pubsub::EventPump> messageQueue)
    : Monitor(0, std::move(context), std::move(scope)), messageQueue_(std::move(messageQueue)) {
  root_ = this;
}

void RootMonitor::SetFinishHandler(FinishHandler fh) {
  pool::SpinMutexLock l(lock_);
  hasFinishHandler_.store(static_cast<bool>(fh), std::memory_order_release);
  finished_ = fh ? std::make_unique<FinishHandler>(std::move(fh)) : nullptr;
}

RootMonitor::FinishHandler RootMonitor::GetFinishHandler() const {
  if (!hasFinishHandler_.load(std::memory_order_acquire)) return nullptr;
  pool::SpinMutexLock l(lock_);
  return finished_ ? *finished_ : FinishHandler();
}

int64_t RootMonitor::HighestPriority() const {
  pool::SpinMutexLock l(lock_);
  return incomplete_.Lowest();
}

Error RootMonitor::AllErrors(std::vector<TaskErrorPtr>* out) const {
  pool::SpinMutexLock l(lock_);
  out->clear();
  if (!errors_) return nullptr;
  for (const auto& [id, failed] : *errors_) {
    if (!failed.monitor->IsFinished()) {
      return NewError("Cannot get errors on an unfinished monitor");
    }
  }
  out->reserve(errors_->size());
  for (const auto& [id, failed] : *errors_) out->push_back(failed.monitor->err_);
  return nullptr;
}

int64_t RootMonitor::Unfinished() const {
  pool::SpinMutexLock l(lock_);
  return unfinished_;
}

void RootMonitor::OpenPriorities::Add(int64_t priority) {
  for (size_t i = 0; i < n_; ++i) {
    if (inline_[i].priority == priority) {
      ++inline_[i].count;
      return;
    }
  }
  if (more_) {
    if (auto it = more_->find(priority); it != more_->end()) {
      ++it->second;
      return;
    }
  }
  if (n_ < kInline) {
    size_t i = n_++;
    for (; i > 0 && inline_[i - 1].priority > priority; --i) inline_[i] = inline_[i - 1];
    inline_[i] = Slot{priority, 1};
    return;
  }
  if (!more_) more_ = std::make_unique<std::map<int64_t, int64_t>>();
  more_->emplace(priority, 1);
}

void RootMonitor::OpenPriorities::Remove(int64_t priority) {
  for (size_t i = 0; i < n_; ++i) {
    if (inline_[i].priority != priority) continue;
    if (--inline_[i].count == 0) {
      for (size_t j = i + 1; j < n_; ++j) inline_[j - 1] = inline_[j];
      --n_;
    }
    return;
  }
  if (!more_) return;
  if (auto it = more_->find(priority); it != more_->end() && --it->second == 0) more_->erase(it);
}

int64_t RootMonitor::OpenPriorities::Lowest() const {
  const bool none = !more_ || more_->empty();
  if (n_ == 0) return none ? -1 : more_->begin()->first;
  if (none) return inline_[0].priority;
  return std::min(inline_[0].priority, more_->begin()->first);
}

void RootMonitor::SetWatcher(CascadeWatcher* watcher) {
  pool::SpinMutexLock l(lock_);
  watcher_ = watcher;
}

void RootMonitor::descendantCreated() {
  pool::SpinMutexLock l(lock_);
  ++unfinished_;
}

void RootMonitor::descendantActivated(int64_t priority, CascadeWatcher* watcher) {
  pool::SpinMutexLock l(lock_);
  if (watcher) watcher_ = watcher;
  incomplete_.Add(priority);
}

void RootMonitor::descendantFinished(Monitor* m) {
  int64_t before;
  CascadeWatcher* watcher = nullptr;
  {
    pool::SpinMutexLock l(lock_);
    before = unfinished_--;
    if (before == 1) cascadeDone_.store(true, std::memory_order_seq_cst);
    if (before == 1) watcher = watcher_;
    if (m->countedActivation_) incomplete_.Remove(m->priority_);
  }
  if (before == 1) {
    // `self` keeps this root alive while the observers and the watcher run,
    // even if they drop the last other references to it.
    auto self = std::static_pointer_cast<RootMonitor>(shared_from_this());
    if (messageQueue_->HasObservers()) {
      // Both the event and the source are given, so the post cannot fail.
      (void)messageQueue_->PostEvent(kMessageRootMonitorFinished, pubsub::EventSource(self));
    }
    if (watcher) watcher->CascadeFinished(self);
  }
}

void RootMonitor::descendantFailed(Monitor* m) {
  std::shared_ptr<Monitor> owner = m == this ? nullptr : m->shared_from_this();
  pool::SpinMutexLock l(lock_);
  if (!errors_) errors_ = std::make_unique<std::map<uint64_t, Failed>>();
  (*errors_)[m->ID()] = Failed{std::move(owner), m};
}

RootMonitorPtr NewRootMonitor(MapPtr context, RuleScopePtr scope,
                              std::shared_ptr<pubsub::EventPump> messageQueue) {
  if (!scope) scope = AllowAllScope();
  auto root =
      std::allocate_shared<RootMonitor>(RecyclingAllocator<RootMonitor>(), std::move(context),
                                        std::move(scope), std::move(messageQueue));
  return root;
}

RootMonitorPtr NewActiveRootMonitor(const EventPtr& e, MapPtr context, RuleScopePtr scope,
                                    std::shared_ptr<pubsub::EventPump> messageQueue,
                                    CascadeWatcher* watcher) {
  RootMonitorPtr root =
      NewRootMonitor(std::move(context), std::move(scope), std::move(messageQueue));
  root->activateUnshared(e, watcher);
  return root;
}

// What Activate and SetWatcher do, for a root no other thread can reach
// yet: the lock would order nothing. Whoever hands the root to another
// thread (the task queue, under its lock) publishes these writes.
void RootMonitor::activateUnshared(const EventPtr& e,
                                   CascadeWatcher* watcher) NO_THREAD_SAFETY_ANALYSIS {
  event_ = e;
  watcher_ = watcher;
  incomplete_.Add(priority_);
  countedActivation_ = true;
  activated_.store(true, std::memory_order_release);
}

}  // namespace ovra::engine
