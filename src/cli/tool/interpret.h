// The interpret tool: reads its options, builds the logger and what the
// interpreter needs, and runs the console ("console") or only prepares
// ("run").
#ifndef OVRA_CLI_TOOL_INTERPRET_H_
#define OVRA_CLI_TOOL_INTERPRET_H_

#include <cstddef>
#include <string>

#include "value/error.h"

namespace ovra::cli::tool {

// Name of the runtime provider (the source of every runtime error) and of
// the top-level variable scope.
inline constexpr const char* kProviderName = "OVRA console";
inline constexpr const char* kGlobalScopeName = "GlobalScope";

// Size at which the log file rolls over, and how many old files are kept.
inline constexpr int64_t kLogFileMaxSize = 1000000;
inline constexpr int kLogFileMaxCount = 10;

// Defines the tool's options on the process-wide set, parses the process
// arguments from index `first_word` on (the words after the command word),
// and with `interactive` runs the console until an exit line; without
// `interactive` it runs the program named by the first word after the
// options ("-": standard input) and gives the words after that to the
// program (the provider's ScriptArgs). A program's imports are looked for
// next to it unless -dir says otherwise. Returns the error that ended it (a
// bad log file or level, the end of input, a bad option or a failing program
// for "run"); the terminal is stopped on every way out.
// REQUIRES: SetProcessArgs has been called; main thread only.
Error Interpret(bool interactive, size_t first_word = 2);

// Whether `word` names something that exists and is not a directory, so
// that "ovra <word>" runs it as a program (as a script's "#!" line does).
bool NamesScriptFile(const std::string& word);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_INTERPRET_H_
