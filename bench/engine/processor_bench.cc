// Throughput and latency of the event engine with a trivial rule action:
// events per second through AddEvent (one cascade per event) on 1 and 4
// workers, the round trip of AddEventAndWait, and a burst of separate
// cascades queued before the workers catch up.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/processor.h"
#include "engine/rule.h"
#include "engine/util.h"

namespace ovra::engine {
namespace {

// Holds the worker that runs it until `open` is set.
std::atomic<bool> gateOpen{true};

// Counts the runs of the benchmark's action. Each thread counts in a slot
// (a cache line) of its own and the adding thread sums them, so that the
// action stays trivial: one counter that every worker wrote would be the
// busiest line of a run with several workers.
class RunCounter {
 public:
  void Add() { slots_[Mine()].n.fetch_add(1, std::memory_order_relaxed); }
  int64_t Total() const {
    int64_t total = 0;
    for (const Slot& s : slots_) total += s.n.load(std::memory_order_relaxed);
    return total;
  }

 private:
  static constexpr size_t kSlots = 64;
  struct alignas(64) Slot {
    std::atomic<int64_t> n{0};
  };
  static size_t Mine() {
    static std::atomic<size_t> next{0};
    thread_local const size_t mine = next.fetch_add(1) % kSlots;
    return mine;
  }
  Slot slots_[kSlots];
};

std::shared_ptr<Processor> StartedProcessor(int workers, RunCounter* runs) {
  auto p = NewProcessor(workers);
  auto gate = std::make_shared<Rule>();
  gate->Name = "gate";
  gate->KindMatch = {"bench.gate"};
  gate->ScopeMatch = std::vector<std::string>{};
  gate->Action = [](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
    while (!gateOpen.load()) std::this_thread::yield();
    return nullptr;
  };
  if (p->AddRule(gate)) std::abort();
  auto rule = std::make_shared<Rule>();
  rule->Name = "count";
  rule->KindMatch = {"bench.event"};
  rule->ScopeMatch = std::vector<std::string>{};
  rule->Action = [runs](Processor&, const MonitorPtr&, const EventPtr&) -> Error {
    runs->Add();
    return nullptr;
  };
  if (p->AddRule(rule)) std::abort();
  p->Start();
  return p;
}

// The event the throughput and round-trip cases add again and again. It is
// handed out without a reference count (an aliasing pointer with no owner,
// kept for the whole run): an event the language adds is made for that one
// add, so its count is touched by the adding thread and the one worker that
// runs it, whereas one count shared by every add would be written by every
// thread for every event, a cost of this benchmark and not of the engine.
EventPtr BenchEvent() {
  static const EventPtr kOwned = NewEvent("bench", {"bench", "event"}, std::make_shared<Map>());
  return EventPtr(std::shared_ptr<void>(), kOwned.get());
}

// Events added one after another, each its own cascade; the time includes
// draining the queue, so the rate is what the workers sustain.
void BM_AddEvent(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  constexpr int kBatch = 10000;
  RunCounter runs;
  auto p = StartedProcessor(workers, &runs);
  EventPtr e = BenchEvent();
  for (auto _ : state) {
    int64_t target = runs.Total() + kBatch;
    for (int i = 0; i < kBatch; ++i) p->AddEvent(e, nullptr);
    while (runs.Total() < target) std::this_thread::yield();
  }
  p->Finish();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AddEvent)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// 25,000 events added as 25,000 cascades while the only worker is held in
// a gate action, so that all of them are queued at once; then drained. The
// time covers adding and draining.
void BM_ManyCascades(benchmark::State& state) {
  constexpr int kCascades = 25000;
  RunCounter runs;
  auto p = StartedProcessor(1, &runs);
  EventPtr e = BenchEvent();
  EventPtr gate = NewEvent("gate", {"bench", "gate"}, nullptr);
  for (auto _ : state) {
    gateOpen.store(false);
    p->AddEvent(gate, nullptr);
    int64_t target = runs.Total() + kCascades;
    for (int i = 0; i < kCascades; ++i) p->AddEvent(e, nullptr);
    gateOpen.store(true);
    while (runs.Total() < target) std::this_thread::yield();
  }
  p->Finish();
  state.SetItemsProcessed(state.iterations() * kCascades);
}
BENCHMARK(BM_ManyCascades)->UseRealTime()->Unit(benchmark::kMillisecond);

// Memory of a queued backlog: events made as the language makes them (own
// name text, kind split into components, an empty state map), added as
// separate cascades while the only worker is held, so that all of them wait
// in the queue at once. Reports the heap bytes in use per queued event.
void BM_QueuedEventMemory(benchmark::State& state) {
  constexpr int kEvents = 100000;
  RunCounter runs;
  auto p = StartedProcessor(1, &runs);
  EventPtr gate = NewEvent("gate", {"bench", "gate"}, nullptr);
  double perEvent = 0;
  for (auto _ : state) {
    gateOpen.store(false);
    p->AddEvent(gate, nullptr);
    int64_t target = runs.Total() + kEvents;
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kEvents; ++i) {
      p->AddEvent(NewEvent("bench", p->InternKind("bench.event"), std::make_shared<Map>()),
                  nullptr);
    }
    const size_t after = mallinfo2().uordblks;
    perEvent = static_cast<double>(after - before) / kEvents;
    gateOpen.store(true);
    while (runs.Total() < target) std::this_thread::yield();
  }
  p->Finish();
  state.counters["bytes_per_event"] = perEvent;
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_QueuedEventMemory)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One event added and waited for, end to end.
void BM_AddEventAndWait(benchmark::State& state) {
  RunCounter runs;
  auto p = StartedProcessor(static_cast<int>(state.range(0)), &runs);
  EventPtr e = BenchEvent();
  for (auto _ : state) {
    AddEventResult r = p->AddEventAndWait(e, nullptr);
    benchmark::DoNotOptimize(r.monitor);
  }
  p->Finish();
}
BENCHMARK(BM_AddEventAndWait)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace ovra::engine

BENCHMARK_MAIN();
