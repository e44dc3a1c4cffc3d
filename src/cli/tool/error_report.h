// Error reports that point at the code.
//
// When a program run from a file fails, the tool prints "Error: " and the
// error's text, and below it where the failure happened:
//
//   Error: OVRA error in OVRA console: Runtime error (...) (Line:9 Pos:3)
//     at lib/util.ovra:4:12
//       total := total + item
//                ^
//     called from main.ovra:9:3
//     called from main.ovra:14:1
//
// The "at" line names the file and position of the innermost error (the
// code that really failed, however many calls it left), followed by that
// line of the file and a caret under the column; then one "called from" line
// per call the error left, innermost first. A parse error gets the same
// "at" lines. A position that is not real (the end of input after trailing
// line ends, where the parser reports a column of 0 or below) points just
// after the last character of the last line that is not blank.
//
// Errors carry what this needs without changing their texts: the file of
// the token they were raised at, the callee's error a call wrapped, and the
// calls an error passed through unchanged (util/runtime_error.h). Code that
// was not read from a file (console lines) has no file, and such positions
// are left out.
#ifndef OVRA_CLI_TOOL_ERROR_REPORT_H_
#define OVRA_CLI_TOOL_ERROR_REPORT_H_

#include <cstddef>
#include <string>

#include "value/error.h"

namespace ovra::cli::tool {

// Source lines longer than this many bytes are shown as a window of this
// size around the column, marked "..." where cut.
inline constexpr size_t kMaxShownLineBytes = 120;

// At most this many "called from" lines are printed; a runaway recursion
// would otherwise print one line per level. Repeated consecutive calls of
// the same place are folded into one line first ("(998 times)").
inline constexpr int kMaxReportedCalls = 50;

// The lines of the report below its first line, each ending in a line end;
// empty when the error says nothing about a position in a file.
std::string ErrorLocationLines(const Error& err);

// The whole report: "Error: " and the error's text, a line end, and
// ErrorLocationLines.
std::string ErrorReport(const Error& err);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_ERROR_REPORT_H_
