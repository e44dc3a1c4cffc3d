// Tab completion for the console's line editor.
//
// The word before the cursor (letters, digits and dots) is completed from
// the names a console line can use at that moment: the global scope's
// variables, the inbuilt functions and the standard library packages, or,
// after "package.", that package's constants and functions. The library
// table is read on every Tab, so packages added to it are offered as soon
// as they exist.
#ifndef OVRA_CLI_TOOL_CONSOLE_COMPLETE_H_
#define OVRA_CLI_TOOL_CONSOLE_COMPLETE_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/tool/program_line.h"
#include "common/fileutil/writer.h"
#include "common/termutil/console_line_terminal.h"

namespace ovra::cli::tool {

// The names that complete `word`, sorted and without repeats. A word with a
// dot completes members of the package named before its last dot, each
// given in full ("math.Pi"); an empty word completes nothing.
std::vector<std::string> CompletionCandidates(const ToolContext& ctx, std::string_view word);

// The key handler for Tab. One candidate replaces the word; several extend
// it to their longest common beginning, and a second Tab on the unchanged
// line writes them to `out` on a line below and lets the editor redraw the
// line. Tab with nothing to complete changes nothing. `ctx` and `out` must
// outlive the handler.
common::termutil::KeyHandler NewCompletionHandler(const ToolContext& ctx,
                                                  common::fileutil::Writer& out);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_CONSOLE_COMPLETE_H_
