// The interactive console: a read-evaluate-print loop over a line terminal.
#ifndef OVRA_CLI_TOOL_CONSOLE_H_
#define OVRA_CLI_TOOL_CONSOLE_H_

#include <string>

#include "cli/tool/program_line.h"
#include "common/fileutil/writer.h"
#include "common/termutil/console_line_terminal.h"
#include "value/error.h"

namespace ovra::cli::tool {

// The lines that end the console, compared as read (no trimming): "exit",
// "q", "quit", "bye" and the end-of-transmission character (Ctrl+D). The
// line history never stores them.
bool isExitLine(const std::string& line);

// Handles one console line that is not an exit line: "?" writes the help,
// a trimmed line beginning with "@syms" echoes its words, "!reset" does
// nothing, anything else is program text (HandleProgramLine).
void HandleConsoleLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line);

// Prints the banner on `out`, then reads and handles lines until an exit
// line (no error) or a read error (returned). REQUIRES: `term` started.
Error RunConsole(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                 common::fileutil::Writer& out);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_CONSOLE_H_
