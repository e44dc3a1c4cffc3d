// Running an OVRA source file, as the "run" command does.
#ifndef OVRA_INTERPRETER_RUN_FILE_H_
#define OVRA_INTERPRETER_RUN_FILE_H_

#include <string>

#include "interpreter/provider.h"
#include "parser/scope.h"
#include "value/error.h"

namespace ovra::interpreter {

// Reads the file at `path`, parses it with the path as source name,
// validates it and evaluates it in `scope` with a fresh instance state, just
// as the console treats one line. Returns the first error: a file that
// cannot be read ("Could not read file <path>: <reason>"), the parse error,
// the validation error or the evaluation error (a `return` at the top level
// included). Empty on success.
// REQUIRES: `provider` outlives every value the program leaves behind (its
// functions keep their syntax nodes, whose components point at it).
Error RunFile(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& path);

// The part of RunFile after reading: parses `source` with `name` as source
// name, validates it and evaluates it in `scope`. For programs whose code
// does not come from a file of their own (a packed program's entry).
Error RunSource(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& name,
                const std::string& source);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_RUN_FILE_H_
