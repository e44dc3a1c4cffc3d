// The usage texts of the program and of the interpret tool.
#ifndef OVRA_CLI_TOOL_USAGE_H_
#define OVRA_CLI_TOOL_USAGE_H_

#include <string_view>

#include "cli/tool/flag_set.h"
#include "common/fileutil/writer.h"

namespace ovra::cli::tool {

// The version shown in usage texts, the banner and the console help.
inline constexpr std::string_view kVersion = "1.0.0";

// The list of commands, with `program` as the program name, on `out`.
void PrintMainUsage(std::string_view program, common::fileutil::Writer& out);

// The tool's usage: the frame on `out`, the option list as `flags` prints it
// (on its own output, standard error for the process-wide set).
void PrintToolUsage(const FlagSet& flags, bool interactive, common::fileutil::Writer& out);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_USAGE_H_
