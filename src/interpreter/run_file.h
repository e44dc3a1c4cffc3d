// Running an OVRA program from a file or a stream, as the "run" command does.
#ifndef OVRA_INTERPRETER_RUN_FILE_H_
#define OVRA_INTERPRETER_RUN_FILE_H_

#include <string>

#include "interpreter/provider.h"
#include "parser/scope.h"
#include "parser/source_text.h"
#include "value/error.h"

namespace ovra::interpreter {

// The name under which a program read from standard input is parsed and
// reported.
inline constexpr const char* kStdinSourceName = "<stdin>";

// The result of reading a program: the text with its name, or an error.
struct ReadProgramResult {
  parser::SourceTextPtr program;
  Error error;
};

// Reads the program file at `path` (the name kept for reports). Refuses,
// with "Could not read file <path>: <reason>", a file that cannot be opened,
// a directory ("Is a directory"), anything else that is not a regular file
// ("not a regular file": devices, FIFOs, sockets; a FIFO is not waited on)
// and a file larger than parser::kMaxSourceTextBytes ("larger than 64 MiB").
ReadProgramResult ReadProgramFile(const std::string& path);

// Reads the descriptor `fd` to its end as the program `name`, refusing more
// than parser::kMaxSourceTextBytes ("Could not read <name>: larger than 64 MiB").
ReadProgramResult ReadProgramStream(int fd, const std::string& name);

// Evaluate with the program's path as source name and a fresh instance
// state, just as the console treats one line. Returns the first error: the parse error, the
// validation error or the evaluation error (a `return` at the top level included). Empty on
// success. REQUIRES: `provider` outlives every value the program leaves behind (its functions keep
// their syntax nodes, whose components point at it).
Error RunProgram(OVRARuntimeProvider& provider, parser::Scope& scope,
                 parser::SourceTextPtr program);

// ReadProgramFile, then RunProgram.
Error RunFile(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& path);

// RunProgram for a text that does not come from a file of its own (a packed
// program's entry): `name` is its source name and the file named in
// reports.
Error RunSource(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& name,
                const std::string& source);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_RUN_FILE_H_
