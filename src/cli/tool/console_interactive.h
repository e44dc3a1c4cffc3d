// The console on a terminal in raw key mode, as a user types at it.
//
// On top of what every console line does (console.h), the interactive
// console
// - reads a text that leaves a bracket, brace or parenthesis open, or a
//   string or comment unterminated, on continuation lines with the prompt
//   "..." and evaluates it as one program once it is complete;
// - drops the line being typed (and a partial text) on Ctrl+C, and ends like
//   an exit line on a second Ctrl+C in quick succession;
// - interrupts the line being evaluated on Ctrl+C;
// - keeps its history in a file between sessions and completes names on Tab.
// Piped input and unknown terminals use plain line mode, which does none of
// this.
#ifndef OVRA_CLI_TOOL_CONSOLE_INTERACTIVE_H_
#define OVRA_CLI_TOOL_CONSOLE_INTERACTIVE_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cli/tool/program_line.h"
#include "common/fileutil/writer.h"
#include "common/termutil/console_line_terminal.h"
#include "value/error.h"

namespace ovra::cli::tool {

inline constexpr const char* kContinuationPrompt = "...";
// History kept in the history file, newest last.
inline constexpr int kHistoryFileEntries = 1000;
// A second Ctrl+C at the prompt within this time ends the console.
inline constexpr std::chrono::milliseconds kDoubleInterruptWindow{2000};

// Where the history of a console session lives: $OVRA_HISTORY when set (an
// empty value means nowhere), else $HOME/.ovra_history, else nowhere
// (empty).
std::string HistoryFilePath();

// True when `parseError`, the error of parsing `text`, only says that the
// text ended too early: an open bracket, brace or parenthesis, an unfinished
// expression, an unterminated comment or raw string (the one kind of string
// that may hold line ends). More text may complete it.
bool IsIncompleteInput(std::string_view text, const Error& parseError);

// Wraps the started terminal `term` for the console: the line history (in
// raw mode with the history file and room for kHistoryFileEntries lines, in
// plain line mode without a file, as before) and, in raw mode, Tab
// completion writing its lists to `out`.
std::shared_ptr<common::termutil::ConsoleLineTerminal> PrepareConsoleTerminal(
    const ToolContext& ctx, std::shared_ptr<common::termutil::ConsoleLineTerminal> term,
    common::fileutil::Writer& out);

// The console loop in raw mode (see above); returns like RunConsole.
// REQUIRES: term.IsRawMode().
Error RunInteractiveConsole(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_CONSOLE_INTERACTIVE_H_
