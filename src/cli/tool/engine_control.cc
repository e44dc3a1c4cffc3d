#include "cli/tool/engine_control.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "cli/tool/error_report.h"
#include "common/fileutil/writer.h"
#include "config/config.h"
#include "engine/processor.h"
#include "engine/task_queue.h"
#include "value/format.h"

namespace ovra::cli::tool {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) { gInterrupted = 1; }

// Writes all of `text` to standard error in as few calls as it takes, so
// that reports from several workers do not mix within a line.
void writeStderr(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Error ApplyWorkersFromEnvironment() {
  const char* raw = std::getenv(kWorkersVariable);
  if (raw == nullptr) return nullptr;
  std::string text(raw);
  int64_t n = 0;
  bool ok = !text.empty() && text.size() <= 4;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok || n < 1 || n > kMaxWorkers) {
    return NewError(Format("%v must be a whole number from 1 to %v, not %q", kWorkersVariable,
                           kMaxWorkers, text));
  }
  config::Set(config::kWorkerCount, Value::Integer(n));
  return nullptr;
}

bool StopEngine(interpreter::OVRARuntimeProvider& provider) {
  if (!provider.Processor) return true;
  return provider.Processor->Stop(kStopGrace);
}

void EndProcessNow(int status) {
  // Output goes straight to the descriptors (the tool's writers do not
  // buffer); C streams are flushed in case a library used them.
  std::fflush(nullptr);
  std::_Exit(status);
}

bool WaitForCascades(interpreter::OVRARuntimeProvider& provider) {
  if (!provider.Processor) return true;
  gInterrupted = 0;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
  // The engine's own wait needs no polling; only a signal handler cannot
  // wake it, so the flag is looked at between waits of a few milliseconds.
  bool idle = false;
  while (!gInterrupted) {
    if (provider.Processor->WaitIdle(std::chrono::milliseconds(20))) {
      idle = true;
      break;
    }
  }
  sigaction(SIGINT, &previous, nullptr);
  return idle;
}

std::string SinkErrorReport(const std::string& sink, const engine::Event& event,
                            const Error& error) {
  std::string report = Format("Error in sink %v on event %v: %v\n", sink, event.KindString(),
                              error ? error->Text() : std::string());
  // Below it, the lines that point at the failing code ("  at
  // FILE:LINE:COL", the source line and the caret, then the calls).
  if (error) report.append(ErrorLocationLines(error));
  return report;
}

Error RunAndWaitForCascades(interpreter::OVRARuntimeProvider& provider,
                            const std::function<Error()>& run) {
  UnwaitedFailureReporter failures(provider);
  Error err = run();
  if (!WaitForCascades(provider)) {
    bool stopped = StopEngine(provider);
    if (err) common::fileutil::Stderr().Write(ErrorReport(err));
    if (!stopped) EndProcessNow(kStatusInterrupted);
    std::exit(kStatusInterrupted);
  }
  if (!err && failures.Reported()) {
    provider.Processor->Finish();
    std::exit(1);
  }
  return err;
}

UnwaitedFailureReporter::UnwaitedFailureReporter(interpreter::OVRARuntimeProvider& provider)
    : provider_(provider), state_(std::make_shared<State>()) {
  if (!provider_.Processor) return;
  std::weak_ptr<State> weak = state_;
  provider_.Processor->SetUnwaitedCascadeObserver([weak](const engine::RootMonitorPtr& rm) {
    std::vector<engine::TaskErrorPtr> errors;
    if (rm->AllErrors(&errors) || errors.empty()) return;
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    std::string out;
    for (const engine::TaskErrorPtr& te : errors) {
      if (!te || !te->Event) continue;
      for (const auto& [sink, err] : te->ErrorMap)
        out.append(SinkErrorReport(sink, *te->Event, err));
    }
    state->reported.store(true, std::memory_order_release);
    writeStderr(out);
  });
}

UnwaitedFailureReporter::~UnwaitedFailureReporter() {
  if (provider_.Processor) provider_.Processor->SetUnwaitedCascadeObserver(nullptr);
}

}  // namespace ovra::cli::tool
