// Where the console hands over program text, and what a console session
// holds for evaluating it.
//
// The console recognises its own commands ("?", "@syms", "!reset") and
// passes every other line here: it is parsed with the source name "console
// input", the root's runtime component is validated and then evaluated in the
// global scope with a fresh instance state.
#ifndef OVRA_CLI_TOOL_PROGRAM_LINE_H_
#define OVRA_CLI_TOOL_PROGRAM_LINE_H_

#include <memory>
#include <string>
#include <vector>

#include "common/termutil/console_line_terminal.h"
#include "interpreter/provider.h"
#include "parser/scope.h"
#include "util/import_locator.h"
#include "util/logging/logger.h"

namespace ovra::cli::tool {

// What Interpret prepares before the console or the "run" command starts.
struct ToolContext {
  std::string dir;                                   // code root of the file import locator
  std::shared_ptr<util::logging::Logger> logger;     // the logger chosen by the options
  std::shared_ptr<util::FileImportLocator> locator;  // Root = dir
  std::shared_ptr<interpreter::OVRARuntimeProvider> provider;  // "OVRA console"
  std::shared_ptr<parser::Scope> global;                       // "GlobalScope"
};

// The source name of every console line, shown in parse error texts.
inline constexpr const char* kConsoleSourceName = "console input";

// The program word of "run" that reads the program from standard input.
inline constexpr const char* kStdinWord = "-";

// Handles one line of program text from the console, writing its result or
// error through `term`.
void HandleProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line);

// Runs the program named by `words[0]` (a file, or standard input for
// kStdinWord) in the global scope, after handing the words after it to the
// program (the provider's ScriptArgs). Returns the error that ended it: the
// file refused or unreadable, the parse, validation or evaluation error.
// REQUIRES: `words` is not empty.
Error RunProgramWords(ToolContext& ctx, const std::vector<std::string>& words);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_PROGRAM_LINE_H_
