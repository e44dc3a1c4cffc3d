/*
 * Runs a console session: the banner goes to the writer, then either the interactive loop takes
 * over or lines are read from the terminal until an exit line or a read error. The loop checks for
 * exit lines before dispatch; every other line passes through one chain of tests where the first
 * match wins and program text is the fallback. Command replies go to the terminal, not to the
 * banner's writer.
 */
#include "cli/tool/console.h"

#include <optional>
#include <string_view>
#include <vector>

#include "cli/tool/console_interactive.h"
#include "cli/tool/listing.h"
#include "cli/tool/usage.h"
#include "value/format.h"
#include "value/text.h"

namespace ovra::cli::tool {
namespace {

void writeHelp(common::termutil::ConsoleLineTerminal& term) {
  term.WriteString(Format("OVRA %v\n", kVersion));
  term.WriteString("\n");
  term.WriteString(
      "Console supports all normal OVRA statements and the following special commands:\n");
  term.WriteString("\n");
  term.WriteString(
      "    @sym - List all available inbuild functions and available stdlib packages of OVRA.\n");
  term.WriteString("    @std - List all available constants and functions of a stdlib package.\n");
  term.WriteString("    @lk   - Do a full text search through all docstrings.\n");
  term.WriteString("\n");
}

// "@syms a b" writes syms:[a b]: the words after the command, split at
// every single space, in list form and without a line end.
void writeSyms(common::termutil::ConsoleLineTerminal& term, std::string_view trimmed) {
  // Adjacent spaces yield an empty word that is kept: "@syms a  b" splits into "@syms", "a", ""
  // and "b", and comes out as syms:[a  b].
  std::vector<std::string_view> words;
  size_t start = 0;
  while (true) {
    size_t sp = trimmed.find(' ', start);
    words.push_back(trimmed.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  std::string out = "syms:[";
  for (size_t i = 1; i < words.size(); i++) {
    if (i > 1) out.push_back(' ');
    out.append(words[i]);
  }
  out.push_back(']');
  term.WriteString(out);
}

}  // namespace

bool isExitLine(const std::string& line) {
  return line == "exit" || line == "q" || line == "quit" || line == "bye" || line == "\x04";
}

void HandleConsoleLine(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                       const std::string& line) {
  // "?" and "!reset" are compared with the line as read, so a leading space stops " ?" from being
  // taken as the help command.
  std::string_view trimmed = TrimSpace(line);
  if (line == "?") {
    writeHelp(term);
  } else if (trimmed.starts_with("@syms")) {
    writeSyms(term, trimmed);
  } else if (std::optional<std::string> listing = ListingCommand(trimmed)) {
    term.WriteString(*listing);
  } else if (line == "!reset") {
    // Reserved; resets nothing yet.
  } else {
    HandleProgramLine(ctx, term, line);
  }
}

Error RunConsole(ToolContext& ctx, common::termutil::ConsoleLineTerminal& term,
                 common::fileutil::Writer& out) {
  out.Write(
      Format("OVRA %v\nType 'q' or 'quit' to exit the shell and '?' to get help\n", kVersion));
  // Raw mode hands over the rest of the session, and its result is returned as this function's
  // own.
  if (term.IsRawMode()) return RunInteractiveConsole(ctx, term);
  while (true) {
    common::termutil::LineResult r = term.NextLine();
    if (r.error) return r.error;
    if (isExitLine(r.text)) return nullptr;
    HandleConsoleLine(ctx, term, r.text);
  }
}

}  // namespace ovra::cli::tool
