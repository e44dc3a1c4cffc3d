#include "cli/tool/program_line.h"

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

}  // namespace ovra::cli::tool
