// What the library needs of the tool that runs it: a way to end the process
// and a way to read a line of input.
//
// Both depend on where the program runs. The console owns the terminal: a
// line for io.readLine must come through the console's own reader, or input
// already buffered there would be lost between two readers; and ending the
// process must first put the terminal back into its normal mode. So the tool
// installs hooks, and the library never touches the terminal or calls exit
// itself. Without a line reader hook, io.readLine reads standard input
// itself; without an exit hook, os.exit fails with an error.
//
// Hooks may be installed and removed at any time; a call made while another
// thread replaces a hook runs either the old or the new one.
#ifndef OVRA_STDLIB_HOST_H_
#define OVRA_STDLIB_HOST_H_

#include <functional>
#include <string>
#include <vector>

#include "value/error.h"
#include "value/value.h"

namespace ovra::stdlib {

// One line of input: the text without its line end, or the end of input, or
// an error.
struct InputLine {
  std::string text;
  bool end = false;
  Error error;
};

using LineReaderHook = std::function<InputLine()>;
// Ends the process with the status; it does not return. May be called from
// any thread.
using ExitHook = std::function<void(int status)>;

// Install a hook (an empty function removes it) and return the one before.
LineReaderHook SetLineReader(LineReaderHook hook);
ExitHook SetExitHandler(ExitHook hook);

// The next input line through the installed line reader; false (and *out
// untouched) when none is installed.
bool ReadHookedLine(InputLine* out);

// Runs the exit hook; returns false when none is installed.
bool RequestExit(int status);

// The full name of the constant that holds the words after the script file,
// and its value for those words (a new list of texts on every call, so a
// program changing its copy changes nobody else's).
inline constexpr const char* kScriptArgsConst = "os.args";
Value ScriptArgsValue(const std::vector<std::string>& args);

}  // namespace ovra::stdlib

#endif  // OVRA_STDLIB_HOST_H_
