#include "cli/tool/host_hooks.h"

#include <cstdlib>

#include "stdlib/host.h"

namespace ovra::cli::tool {

ExitHookScope::ExitHookScope(std::shared_ptr<common::termutil::ConsoleLineTerminal> term,
                             std::shared_ptr<common::fileutil::MultiFileBuffer> logFile) {
  stdlib::SetExitHandler([term, logFile](int status) {
    if (term) term->StopTerm();
    // Close waits for a line being written and writes nothing after it.
    if (logFile) (void)logFile->Close();
    // Standard output and error are written without buffers, so nothing is
    // lost by skipping the exit handlers of the C++ runtime.
    std::_Exit(status);
  });
}

ExitHookScope::~ExitHookScope() { stdlib::SetExitHandler(nullptr); }

ConsoleLineReaderScope::ConsoleLineReaderScope(common::termutil::ConsoleLineTerminal& term) {
  std::thread::id console = std::this_thread::get_id();
  stdlib::SetLineReader([&term, console]() {
    stdlib::InputLine line;
    if (std::this_thread::get_id() != console) {
      line.error = NewError("the console's input can only be read by the console's own thread");
      return line;
    }
    common::termutil::LineResult r = term.NextLinePrompt("", 0);
    if (IsKind(r.error, common::termutil::ErrEndOfInput) || (!r.error && r.text == "\x04")) {
      line.end = true;
    } else if (r.error) {
      line.error = r.error;
    } else {
      line.text = std::move(r.text);
    }
    return line;
  });
}

ConsoleLineReaderScope::~ConsoleLineReaderScope() { stdlib::SetLineReader(nullptr); }

}  // namespace ovra::cli::tool
