// Process entry: selects the command ("console", the default, or "run", also
// as "ovra FILE" so that a script's "#!" line works) and prints the error the
// tool returned. The console's exit status is 0 in every case and its error
// goes to standard output; a program that fails exits with 1 and reports on
// standard error, pointing at the code, so that scripts and shells see the
// failure.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "cli/tool/error_report.h"
#include "cli/tool/flag_set.h"
#include "cli/tool/interpret.h"
#include "cli/tool/pack.h"
#include "cli/tool/usage.h"
#include "common/fileutil/writer.h"
#include "value/format.h"

namespace {

namespace tool = ovra::cli::tool;

// How an error the command returned ends the process: the console's error
// on standard output with status 0; a program's report on standard error
// with status 1; another tool's (pack) error on standard output with
// status 1.
enum class Ending { kConsole, kProgram, kTool };

ovra::Error runMain(Ending* ending) {
  const std::vector<std::string>& args = tool::ProcessArgs();
  tool::FlagSet& flags = tool::CommandLine();
  flags.Init(args.empty() ? std::string() : args[0]);
  flags.SetUsage(
      [&flags] { tool::PrintMainUsage(flags.Name(), ovra::common::fileutil::Stdout()); });

  std::vector<std::string> words;
  if (args.size() > 1) words.assign(args.begin() + 1, args.end());
  // No options are defined here, so any option before the command word is
  // reported (and its error kept) by the facility.
  ovra::Error err = flags.Parse(words);
  std::vector<std::string> rest = flags.Args();
  if (!rest.empty()) {
    if (rest[0] == "console") return tool::Interpret(true);
    if (rest[0] == "run") {
      *ending = Ending::kProgram;
      return tool::Interpret(false);
    }
    if (rest[0] == "pack") {
      *ending = Ending::kTool;
      return tool::Pack();
    }
    if (tool::NamesScriptFile(rest[0])) {
      *ending = Ending::kProgram;
      return tool::Interpret(false, args.size() - rest.size());
    }
    tool::PrintMainUsage(flags.Name(), ovra::common::fileutil::Stdout());
    return err;
  }
  if (err) return err;
  return tool::Interpret(true);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output must end in a failed write, not in a signal.
  std::signal(SIGPIPE, SIG_IGN);
  tool::SetProcessArgs(argc, argv);
  // An executable made by "pack" runs its own program and nothing else.
  if (std::optional<int> status = tool::RunPackedProgram()) return *status;
  Ending ending = Ending::kConsole;
  if (ovra::Error err = runMain(&ending)) {
    if (ending == Ending::kProgram) {
      ovra::common::fileutil::Stderr().Write(tool::ErrorReport(err));
      return 1;
    }
    ovra::common::fileutil::Stdout().Write(ovra::Format("Error: %v\n", err->Text()));
    return ending == Ending::kTool ? 1 : 0;
  }
  return 0;
}
