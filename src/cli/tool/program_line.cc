#include "cli/tool/program_line.h"

#include <unistd.h>

#include "interpreter/run_file.h"
#include "parser/parser.h"

namespace ovra::cli::tool {

void HandleProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line) {
  parser::ParseResult parsed = parser::ParseWithRuntime(kConsoleSourceName, line, ctx.provider.get());
  Error err = parsed.error;
  if (!err) err = parsed.node->Runtime->Validate();
  if (!err) {
    parser::InstanceState is;
    Result res = parsed.node->Runtime->Eval(*ctx.global, is);
    if (!res.error) {
      if (!res.value.IsNull()) term.WriteString(res.value.String() + "\n");
      return;
    }
    err = res.error;
  }
  term.WriteString(err->Text() + "\n");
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
