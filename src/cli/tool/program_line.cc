#include "cli/tool/program_line.h"

#include <unistd.h>

#include "interpreter/evaluate.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/run_file.h"

namespace ovra::cli::tool {

namespace {

// Parses, validates and evaluates one line and writes its result; returns
// the error to report instead.
Error EvalProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                      const std::string& line) {
  Result res = interpreter::Evaluate(*ctx.provider, *ctx.global, kConsoleSourceName, line);
  if (res.error) return res.error;
  if (!res.value.IsNull()) term.WriteString(res.value.String() + "\n");
  return nullptr;
}

}  // namespace

void HandleProgramLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line) {
  // A line that runs out of memory (while it is parsed, evaluated or its
  // result is written) is reported like any failed line; the session and
  // its variables stay.
  const std::string& source = ctx.provider->Name;
  Error err = interpreter::CatchOutOfMemory(source, nullptr,
                                            [&] { return EvalProgramLine(ctx, term, line); });
  if (!err) return;
  Error unwritten = interpreter::CatchOutOfMemory(source, nullptr, [&]() -> Error {
    term.WriteString(err->Text() + "\n");
    return nullptr;
  });
  // Not even the report fit: the shortest one that needs no new memory.
  if (unwritten) term.WriteString("Out of memory\n");
}

Error RunProgramWords(ToolContext& ctx, const std::vector<std::string>& words) {
  // Running out of memory while the program is read is its failure, as it
  // is in RunProgram for the rest of the way.
  return interpreter::CatchOutOfMemory(ctx.provider->Name, nullptr, [&]() -> Error {
    ctx.provider->ScriptArgs.assign(words.begin() + 1, words.end());
    interpreter::ReadProgramResult read =
        words[0] == kStdinWord
            ? interpreter::ReadProgramStream(STDIN_FILENO, interpreter::kStdinSourceName)
            : interpreter::ReadProgramFile(words[0]);
    if (read.error) return read.error;
    return interpreter::RunProgram(*ctx.provider, *ctx.global, std::move(read.program));
  });
}

}  // namespace ovra::cli::tool
