// The heap a queued event costs while it waits for a worker: a backlog of
// `addEvent` calls must stay compact (kinds shared, a queued cascade's error
// and handler storage made only when needed). The bound is well above what
// the engine needs now (about 600 bytes) and below what it needed before
// (about 850), so a task or monitor that grows back fails here.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/processor.h"
#include "engine/rule.h"
#include "engine/util.h"

namespace ovra::engine {
namespace {

constexpr size_t kMaxBytesPerQueuedEvent = 750;

TEST(QueuedEventMemory, BacklogStaysCompact) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocators do not report through mallinfo2";
#else
  constexpr int kEvents = 100000;
  std::atomic<bool> open{false};
  std::atomic<int64_t> runs{0};
  auto p = NewProcessor(1);
  auto gate = std::make_shared<Rule>();
  gate->Name = "gate";
  gate->KindMatch = {"t.gate"};
  gate->ScopeMatch = std::vector<std::string>{};
  gate->Action = [&open](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
    while (!open.load()) std::this_thread::yield();
    return nullptr;
  };
  ASSERT_FALSE(p->AddRule(gate));
  auto count = std::make_shared<Rule>();
  count->Name = "count";
  count->KindMatch = {"t.event"};
  count->ScopeMatch = std::vector<std::string>{};
  count->Action = [&runs](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
    runs.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  };
  ASSERT_FALSE(p->AddRule(count));
  p->Start();
  // The only worker is held by the gate, so every event below waits in the
  // queue, each its own cascade, made as the language makes them.
  ASSERT_FALSE(p->AddEvent(NewEvent("gate", {"t", "gate"}, nullptr), nullptr).error);
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < kEvents; ++i) {
    AddEventResult r =
        p->AddEvent(NewEvent("ev", p->InternKind("t.event"), std::make_shared<Map>()), nullptr);
    ASSERT_FALSE(r.error);
  }
  const size_t after = mallinfo2().uordblks;
  open.store(true);
  while (runs.load() < kEvents) std::this_thread::yield();
  p->Finish();
  EXPECT_EQ(runs.load(), kEvents);
  const size_t perEvent = (after - before) / kEvents;
  EXPECT_LE(perEvent, kMaxBytesPerQueuedEvent);
  EXPECT_GT(perEvent, 0u);  // the events really were queued
#endif
}

}  // namespace
}  // namespace ovra::engine
