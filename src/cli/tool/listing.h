// The console's listing commands: what the inbuilt functions and the
// standard library offer, as plain text with one entry per line, sorted.
//
//   @sym            every inbuilt function and every library package
//   @std PACKAGE    the constants (with values) and functions of a package
//   @lk WORDS       every function whose name or doc text holds all words
//
// Each line starts with the kind of its entry ("constant", "function",
// "package"), so a sorted listing is also grouped by kind.
#ifndef OVRA_CLI_TOOL_LISTING_H_
#define OVRA_CLI_TOOL_LISTING_H_

#include <optional>
#include <string>
#include <string_view>

namespace ovra::cli::tool {

// The text a listing command writes (every line ending in a line end), or
// nullopt when `trimmed` (a console line without surrounding white space)
// is no listing command.
std::optional<std::string> ListingCommand(std::string_view trimmed);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_LISTING_H_
