#include "value/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "value/value.h"

namespace ovra {
namespace {

TEST(SpinLock, TryLockFailsWhileHeld) {
  SpinLock lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  std::thread other([&] { EXPECT_FALSE(lock.try_lock()); });
  other.join();
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// Threads that add to a plain counter under the lock lose no addition; some
// of them hold the lock long enough (and yield inside) that the others must
// wait past spinning.
TEST(SpinLock, ExcludesUnderContention) {
  SpinLock lock;
  int64_t counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<SpinLock> held(lock);
        const int64_t seen = counter;
        if (t == 0 && i % 1000 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

// Lists and maps shared by threads that change and read them at once stay
// whole: every append and every entry arrives, and readers see consistent
// sizes and values.
TEST(SharedContainers, ConcurrentChangesAllArrive) {
  Value list = Value::NewList();
  Value map = Value::NewMap();
  constexpr int kThreads = 4;
  constexpr int kItems = 3000;
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        list.AsList()->Append(Value::Number(t * kItems + i));
        map.AsMap()->SetText(std::to_string(t * kItems + i), Value::Number(i));
        Value got;
        if (!map.AsMap()->GetText(std::to_string(t * kItems + i), &got) || !got.IsNumber() ||
            got.AsNumber() != i) {
          bad = true;
        }
        if (list.AsList()->Snapshot().size() < static_cast<size_t>(i + 1)) bad = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  ASSERT_EQ(list.AsList()->Size(), size_t{kThreads} * kItems);
  ASSERT_EQ(map.AsMap()->Size(), size_t{kThreads} * kItems);
  std::vector<bool> seen(kThreads * kItems, false);
  for (const Value& v : list.AsList()->Snapshot()) {
    ASSERT_TRUE(v.IsNumber());
    const auto n = static_cast<size_t>(v.AsNumber());
    ASSERT_LT(n, seen.size());
    EXPECT_FALSE(seen[n]) << n;
    seen[n] = true;
  }
}

// A list that holds itself, written as text and compared by one thread while
// another keeps adding and removing the self reference: no operation holds
// two container locks at once, so none of them waits for ever, and every text
// shows the self reference as "[...]".
TEST(SharedContainers, SelfContainingListUnderConcurrentChange) {
  Value list = Value::NewList({Value::Number(1)});
  Value other = Value::NewList({Value::Number(1)});
  list.AsList()->Append(list);
  other.AsList()->Append(other);
  std::atomic<bool> done{false};
  std::atomic<bool> bad{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      list.AsList()->Append(list);
      list.AsList()->Erase(list.AsList()->Size() - 1);
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    const std::string text = list.String();
    if (text.rfind("[1 [...]", 0) != 0) bad = true;
    (void)list.Equals(other);
    ++reads;
  }
  writer.join();
  EXPECT_FALSE(bad) << list.String();
  EXPECT_EQ(list.String(), "[1 [...]]");
  EXPECT_TRUE(list.Equals(other));
  list.AsList()->Replace({});  // break the cycles so the test frees them
  other.AsList()->Replace({});
}

}  // namespace
}  // namespace ovra
