// The hooks through which library functions reach the tool: os.exit ends
// the process the way the tool itself would end, and io.readLine in the
// console reads through the console's own terminal.
#ifndef OVRA_CLI_TOOL_HOST_HOOKS_H_
#define OVRA_CLI_TOOL_HOST_HOOKS_H_

#include <memory>
#include <thread>

#include "common/fileutil/multi_file_buffer.h"
#include "common/termutil/console_line_terminal.h"

namespace ovra::cli::tool {

// Installs the exit hook for as long as it lives: it stops `term` (when
// given; the console's terminal), closes `logFile` (when given) so that its
// last line is complete, and ends the process with the status at once,
// without running destructors while worker threads may still run.
class ExitHookScope {
 public:
  ExitHookScope(std::shared_ptr<common::termutil::ConsoleLineTerminal> term,
                std::shared_ptr<common::fileutil::MultiFileBuffer> logFile);
  ~ExitHookScope();
  ExitHookScope(const ExitHookScope&) = delete;
  ExitHookScope& operator=(const ExitHookScope&) = delete;
};

// Installs, for as long as it lives, the line reader that takes io.readLine's
// lines from the console's terminal. The terminal serves one thread, so a
// call from another thread (a sink action) fails with an error instead of
// racing the console for input.
class ConsoleLineReaderScope {
 public:
  explicit ConsoleLineReaderScope(common::termutil::ConsoleLineTerminal& term);
  ~ConsoleLineReaderScope();
  ConsoleLineReaderScope(const ConsoleLineReaderScope&) = delete;
  ConsoleLineReaderScope& operator=(const ConsoleLineReaderScope&) = delete;
};

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_HOST_HOOKS_H_
