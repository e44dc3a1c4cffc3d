// A small reader-writer lock for variable scopes.
//
// Every variable lookup locks each scope it passes on its way to the root,
// and with dynamic scoping a lookup from a deep recursion passes one scope per
// active call. The operating system's reader-writer lock costs two library
// calls with several atomic steps per scope; this lock is one atomic
// read-modify-write to take and one to release when nobody else holds it,
// which is the normal case: scopes are shared between threads (sinks on
// worker threads, the console) but rarely touched by two at the same moment.
// Under contention it spins briefly, then yields the processor. Writers set
// a pending flag that keeps new readers out, so a steady stream of readers
// cannot starve them.
#ifndef OVRA_SCOPE_RW_LOCK_H_
#define OVRA_SCOPE_RW_LOCK_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace ovra::scope {

// Meets the standard SharedMutex requirements (usable with std::unique_lock
// and std::shared_lock). Not recursive.
class RWLock {
 public:
  void lock() {
    // Announce the writer so that new readers wait, then wait for the
    // readers that are already inside to leave.
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (int spins = 0;; ++spins) {
      if ((s & kWriter) == 0) {
        if (state_.compare_exchange_weak(s, s | kWriter | kPending, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          break;
        }
        continue;
      }
      if ((s & kPending) == 0) {
        state_.compare_exchange_weak(s, s | kPending, std::memory_order_relaxed);
      }
      Backoff(spins);
      s = state_.load(std::memory_order_relaxed);
    }
    for (int spins = 0; (state_.load(std::memory_order_acquire) & kReaderMask) != 0; ++spins) {
      Backoff(spins);
    }
  }

  bool try_lock() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void unlock() { state_.fetch_and(~(kWriter | kPending), std::memory_order_release); }

  void lock_shared() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (int spins = 0;; ++spins) {
      if ((s & (kWriter | kPending)) == 0) {
        if (state_.compare_exchange_weak(s, s + kReader, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      Backoff(spins);
      s = state_.load(std::memory_order_relaxed);
    }
  }

  bool try_lock_shared() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    return (s & (kWriter | kPending)) == 0 &&
           state_.compare_exchange_strong(s, s + kReader, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void unlock_shared() { state_.fetch_sub(kReader, std::memory_order_release); }

 private:
  static constexpr uint32_t kWriter = 1;
  static constexpr uint32_t kPending = 2;
  static constexpr uint32_t kReader = 4;
  static constexpr uint32_t kReaderMask = ~(kWriter | kPending);

  static void Backoff(int spins) {
    if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }

  std::atomic<uint32_t> state_{0};
};

}  // namespace ovra::scope

#endif  // OVRA_SCOPE_RW_LOCK_H_
