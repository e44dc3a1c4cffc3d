// Where the console hands over program text, and what a console session
// holds for evaluating it.
//
// The console recognises its own commands ("?", "@syms", "!reset") and
// passes every other line here. Evaluation (parse with the source name
// "console input", validate the root's runtime component, evaluate it in the
// global scope with a fresh instance state) joins the console here once the
// front end and the interpreter are linked into the tool; until then a
// program line gets one error line saying so, and nothing is evaluated.
#ifndef OVRA_CLI_TOOL_PROGRAM_LINE_H_
#define OVRA_CLI_TOOL_PROGRAM_LINE_H_

#include <memory>
#include <string>

#include "common/termutil/console_line_terminal.h"
#include "util/logging/logger.h"

namespace ovra::cli::tool {

// What Interpret prepares before the console or the "run" command starts.
struct ToolContext {
  std::string dir;                                // code root of the file import locator
  std::shared_ptr<util::logging::Logger> logger;  // the logger chosen by the options
  // The file import locator (Root = dir), the runtime provider
  // ("OVRA console") and the global scope ("GlobalScope") belong here; they
  // are built in Interpret once the interpreter is linked into the tool.
};

// The source name of every console line, shown in parse error texts.
inline constexpr const char* kConsoleSourceName = "console input";

// Handles one line of program text from the console, writing its result or
// error through `term`.
void HandleProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_PROGRAM_LINE_H_
