// The event trace: a debugging aid that reports, on standard output, the
// trace points that events of chosen kinds pass in the processor and its
// tasks.
//
// A developer registers kind patterns (regular expressions searched in the
// dotted kind, or the exact kind) with optional state templates through
// `EventTracer().MonitorEvent`. The program registers none, so tracing is off
// unless code asks for it; while off, a trace point costs one atomic load.
//
// Thread-safe: trace points run on the adding thread and on workers; one
// lock serialises them so the lines of one report are never interleaved with
// another's.
#ifndef OVRA_ENGINE_DEBUG_H_
#define OVRA_ENGINE_DEBUG_H_

#include <atomic>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event.h"
#include "engine/pool/sync.h"
#include "value/value.h"

namespace re2 {
class RE2;
}

namespace ovra::engine {

class EventTrace {
 public:
  EventTrace();
  ~EventTrace();

  // Reports events whose kind fits `kind` and whose state fits `state` (may
  // be null: any state).
  void MonitorEvent(std::string kind, MapPtr state);

  // Removes every pattern; tracing is off again.
  void Reset();

  // Where reports go; standard output unless changed. REQUIRES: `out`
  // outlives its use. Meant for tests.
  void SetOutput(std::ostream* out);

  // True while some pattern is registered; lets trace points skip building
  // costly items when tracing is off.
  bool Active() const { return active_.load(std::memory_order_acquire); }

  // The trace point: for every fitting pattern, writes "<pattern> <where>",
  // then each item on its own line indented by four blanks, then the event's
  // string form likewise.
  void record(const Event& which, std::string_view where,
              std::initializer_list<std::string_view> what) {
    if (!active_.load(std::memory_order_acquire)) return;
    recordSlow(which, where, what);
  }

 private:
  struct Pattern {
    std::string kind;
    std::unique_ptr<re2::RE2> re;  // null when `kind` is no valid expression
    MapPtr state;
  };
  void recordSlow(const Event& which, std::string_view where,
                  std::initializer_list<std::string_view> what);

  std::atomic<bool> active_{false};
  pool::Mutex lock_;
  std::vector<Pattern> patterns_ GUARDED_BY(lock_);
  std::ostream* out_ GUARDED_BY(lock_);
};

// The process-wide tracer. Inline: every event passes several trace
// points, and an out-of-line call per point costs more than the check.
inline EventTrace& EventTracer() {
  // Workers are joined before the process ends, so no trace point can run
  // while this is destroyed.
  static EventTrace tracer;
  return tracer;
}

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_DEBUG_H_
