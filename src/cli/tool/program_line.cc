#include "cli/tool/program_line.h"

namespace ovra::cli::tool {

void HandleProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line) {
  (void)ctx;
  (void)line;
  // Evaluation joins here: ParseWithRuntime(kConsoleSourceName, line,
  // provider), then Validate() on the root's runtime component, then Eval
  // with the global scope and a new InstanceState; a non-null result is
  // written in its default text form and "\n", any error as its text and
  // "\n".
  term.WriteString("Error: evaluation is not available yet in this build\n");
}

}  // namespace ovra::cli::tool
