// Process entry: selects the command ("console", the default, or "run") and
// prints the error the tool returned. The console's exit status is 0 in
// every case; "run" exits with 1 when the file could not be run, so that
// scripts and shells see the failure.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "cli/tool/flag_set.h"
#include "cli/tool/interpret.h"
#include "cli/tool/pack.h"
#include "cli/tool/usage.h"
#include "common/fileutil/writer.h"
#include "value/format.h"

namespace {

namespace tool = ovra::cli::tool;

ovra::Error runMain(bool* ran_file) {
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
      *ran_file = true;
      return tool::Interpret(false);
    }
    if (rest[0] == "pack") {
      *ran_file = true;
      return tool::Pack();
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
  bool ran_file = false;
  if (ovra::Error err = runMain(&ran_file)) {
    ovra::common::fileutil::Stdout().Write(ovra::Format("Error: %v\n", err->Text()));
    return ran_file ? 1 : 0;
  }
  return 0;
}
