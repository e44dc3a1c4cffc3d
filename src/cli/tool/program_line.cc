#include "cli/tool/program_line.h"

#include <unistd.h>

#include "interpreter/evaluate.h"
#include "interpreter/run_file.h"

namespace ovra::cli::tool {

void HandleProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line) {
  Result res = interpreter::Evaluate(*ctx.provider, *ctx.global, kConsoleSourceName, line);
  if (res.error) {
    term.WriteString(res.error->Text() + "\n");
  } else if (!res.value.IsNull()) {
    term.WriteString(res.value.String() + "\n");
  }
}

Error RunProgramWords(ToolContext& ctx, const std::vector<std::string>& words) {
  ctx.provider->ScriptArgs.assign(words.begin() + 1, words.end());
  interpreter::ReadProgramResult read =
      words[0] == kStdinWord
          ? interpreter::ReadProgramStream(STDIN_FILENO, interpreter::kStdinSourceName)
          : interpreter::ReadProgramFile(words[0]);
  if (read.error) return read.error;
  return interpreter::RunProgram(*ctx.provider, *ctx.global, std::move(read.program));
}

}  // namespace ovra::cli::tool
