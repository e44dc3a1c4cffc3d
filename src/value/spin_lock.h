// The lock of one list or map.
//
// Container operations hold their lock for a few dozen instructions (a
// lookup, a store, an append), and almost always no other thread wants it.
// A flag taken by one atomic exchange and given back by a plain release
// store costs about half of what a general mutex does on that path. A waiter
// spins a short while and then yields its processor, so a holder that was
// preempted or is copying a large container still gets to finish.
#ifndef OVRA_VALUE_SPIN_LOCK_H_
#define OVRA_VALUE_SPIN_LOCK_H_

#include <atomic>

namespace ovra {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() noexcept {
    if (!held_.exchange(true, std::memory_order_acquire)) [[likely]] {
      return;
    }
    LockContended();
  }
  bool try_lock() noexcept {
    return !held_.load(std::memory_order_relaxed) &&
           !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  // Waits until the lock is free and takes it.
  void LockContended() noexcept;

  std::atomic<bool> held_{false};
};

}  // namespace ovra

#endif  // OVRA_VALUE_SPIN_LOCK_H_
