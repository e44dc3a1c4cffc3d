#include "value/spin_lock.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ovra {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Rounds of waiting on the processor, then rounds of yielding it, before a
// waiter sleeps between its tries.
constexpr int kSpinRounds = 64;
constexpr int kYieldRounds = 256;

}  // namespace

void SpinLock::LockContended() noexcept {
  for (int round = 0;; ++round) {
    // Waits on a plain load, so that the flag's cache line is not written
    // again and again while the holder works.
    while (held_.load(std::memory_order_relaxed)) {
      if (round < kSpinRounds) {
        CpuRelax();
      } else if (round < kSpinRounds + kYieldRounds) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      ++round;
    }
    if (!held_.exchange(true, std::memory_order_acquire)) return;
  }
}

}  // namespace ovra
