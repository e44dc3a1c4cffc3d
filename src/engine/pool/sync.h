// Locks the engine's threaded state is written against, annotated so that
// clang's thread-safety analysis (-Wthread-safety, `make tsa`) checks every
// access to a GUARDED_BY field and every REQUIRES contract at compile time.
//
// `Mutex` is a std::mutex with capability annotations; `MutexLock` holds one
// for a scope; `CondVar` waits on a Mutex with a predicate. Under other
// compilers the annotations expand to nothing and the types cost exactly
// what the standard ones cost.
#ifndef OVRA_ENGINE_POOL_SYNC_H_
#define OVRA_ENGINE_POOL_SYNC_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "value/spin_lock.h"

#if defined(__clang__)
#define OVRA_TSA(x) __attribute__((x))
#else
#define OVRA_TSA(x)
#endif

#define CAPABILITY(x) OVRA_TSA(capability(x))
#define SCOPED_CAPABILITY OVRA_TSA(scoped_lockable)
#define GUARDED_BY(x) OVRA_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) OVRA_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) OVRA_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) OVRA_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) OVRA_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OVRA_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OVRA_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OVRA_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) OVRA_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS OVRA_TSA(no_thread_safety_analysis)

namespace ovra::engine::pool {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // The engine's critical sections are a few hundred nanoseconds long, far
  // shorter than putting a thread to sleep and waking it again; so a
  // contended lock is first retried for about as long as one such section
  // lasts before the thread blocks.
  void Lock() ACQUIRE() {
    for (int i = 0; i < kSpins; ++i) {
      if (mu_.try_lock()) return;
      Relax();
    }
    mu_.lock();
  }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // The standard names, so that std::scoped_lock and friends work too.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  static constexpr int kSpins = 64;
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  friend class CondVar;
  std::mutex mu_;
};

// A lock for critical sections of a few dozen instructions that seldom
// meet another thread, such as a cascade's counters: the containers' one-byte
// spin lock (value/spin_lock.h) with the annotations of the analysis. No
// condition variable waits on it.
class CAPABILITY("mutex") SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  void Lock() ACQUIRE() { lock_.lock(); }
  void Unlock() RELEASE() { lock_.unlock(); }

 private:
  SpinLock lock_;
};

// Holds a lock (a Mutex or a SpinMutex) from construction to the end of the
// scope.
template <class M>
class SCOPED_CAPABILITY Locked {
 public:
  explicit Locked(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~Locked() RELEASE() { mu_.Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  M& mu_;
};
using MutexLock = Locked<Mutex>;
using SpinMutexLock = Locked<SpinMutex>;

// A condition variable over a Mutex. Waits always take a predicate, which
// is evaluated with the mutex held; spurious wake-ups are absorbed.
class CondVar {
 public:
  // Blocks until `done()` holds. REQUIRES: `mu` is held; it is held again
  // on return.
  template <class Pred>
  void Wait(Mutex& mu, Pred done) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock, done);
    lock.release();
  }

  // Like Wait, but gives up at `deadline`; returns whether `done()` holds.
  template <class Clock, class Duration, class Pred>
  bool WaitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline, Pred done)
      REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    bool ok = cv_.wait_until(lock, deadline, done);
    lock.release();
    return ok;
  }

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace ovra::engine::pool

#endif  // OVRA_ENGINE_POOL_SYNC_H_
