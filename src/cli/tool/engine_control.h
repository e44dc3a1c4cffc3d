// How the tool drives the program's event engine around its own lifetime:
// the worker count from the environment at start, the wait for cascades at
// the end of `run` (with their failures reported), and the stop at exit.
//
// At exit the engine is stopped rather than drained: a cascade that never
// ends (a sink re-adding the event it handles) would otherwise keep the
// tool from ever exiting. Stopping takes no new tasks, drops the queued ones
// and gives running actions a grace period; an action still running after it
// cannot be interrupted from outside, so the process then ends without
// tearing down what that action may still use.
#ifndef OVRA_CLI_TOOL_ENGINE_CONTROL_H_
#define OVRA_CLI_TOOL_ENGINE_CONTROL_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/event.h"
#include "interpreter/provider.h"
#include "value/error.h"

namespace ovra::cli::tool {

// The environment variable that sets the number of the engine's workers.
inline constexpr char kWorkersVariable[] = "OVRA_WORKERS";
// More workers than this only cost memory and switching; a larger value is
// almost certainly a typing error.
inline constexpr int64_t kMaxWorkers = 256;

// The exit status of `run` stopped by Ctrl+C (128 + SIGINT, as shells
// report a process that SIGINT ended).
inline constexpr int kStatusInterrupted = 130;

// How long running actions may take to return when the tool stops.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// Reads OVRA_WORKERS, if set, into the "WorkerCount" setting (read when the
// runtime provider is made). Fails with "OVRA_WORKERS must be a whole number
// from 1 to 256, not %q" for anything but such a number.
Error ApplyWorkersFromEnvironment();

// Stops the provider's engine (see above). True when every worker stopped;
// false when an action is still running after the grace period, in which
// case the caller must end the process (EndProcessNow) instead of returning.
bool StopEngine(interpreter::OVRARuntimeProvider& provider);

// Ends the process at once with `status`, after writing what is already
// written: for an exit with an action still running.
[[noreturn]] void EndProcessNow(int status);

// Waits until no cascade is in flight (follow-up events included). Returns
// false when SIGINT arrived first (the signal is caught only meanwhile).
bool WaitForCascades(interpreter::OVRARuntimeProvider& provider);

// Evaluates a program with `run`, then waits for the cascades still in
// flight, reporting those that failed unwaited (UnwaitedFailureReporter).
// Returns the program's error. Ctrl+C during the wait stops the engine and
// ends the process with 130 (after reporting the program's error); a
// reported cascade failure of a program that itself succeeded ends it
// with 1.
Error RunAndWaitForCascades(interpreter::OVRARuntimeProvider& provider,
                            const std::function<Error()>& run);

// The first line of the report of a sink that failed on an event nobody
// waited for: "Error in sink NAME on event KIND: TEXT".
std::string SinkErrorReport(const std::string& sink, const engine::Event& event,
                            const Error& error);

// Reports, on standard error and as each one ends, every cascade of the
// provider's engine that nobody waited for and that ended with errors.
// Stops reporting when destroyed. REQUIRES: the provider outlives it.
class UnwaitedFailureReporter {
 public:
  explicit UnwaitedFailureReporter(interpreter::OVRARuntimeProvider& provider);
  ~UnwaitedFailureReporter();
  UnwaitedFailureReporter(const UnwaitedFailureReporter&) = delete;
  UnwaitedFailureReporter& operator=(const UnwaitedFailureReporter&) = delete;

  // Whether some cascade was reported.
  bool Reported() const { return state_->reported.load(std::memory_order_acquire); }

 private:
  struct State {
    std::atomic<bool> reported{false};
  };
  interpreter::OVRARuntimeProvider& provider_;
  std::shared_ptr<State> state_;
};

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_ENGINE_CONTROL_H_
