// The pack command and the start of a packed program.
//
// "pack" writes one executable file: a copy of the running ovra binary with
// the program's code appended (layout in pack_file.h). Such a file needs no
// source tree: when it starts, it finds its program in its own file and runs
// the entry as "run" would, serving every import from the embedded files and
// handing all of its command-line words to the program.
#ifndef OVRA_CLI_TOOL_PACK_H_
#define OVRA_CLI_TOOL_PACK_H_

#include <cstdint>
#include <optional>

#include "value/error.h"

namespace ovra::cli::tool {

// Packed files may hold at most this much code. The packed program reads
// all of it into memory when it starts, so the limit keeps a stray data
// folder below the code root from making every start slow.
inline constexpr uint64_t kMaxPackedCode = uint64_t{256} << 20;

// "ovra pack [-dir ROOT] [-o OUTPUT] ENTRY": defines the command's options
// on the process-wide set, parses the words after the command word and
// writes the executable. ROOT defaults to the entry's directory, OUTPUT to
// the entry's file name without ".ovra" in the working directory. Returns
// the error that stopped it (no entry, an entry outside the root, an
// unreadable file, a failed write); the output is then left untouched.
// REQUIRES: SetProcessArgs has been called; main thread only.
Error Pack();

// When the running executable carries a program, runs it and returns the
// exit status: 0, or 1 after reporting a failing program as "run" does, or
// a damaged payload as "Error: packed program is damaged: <reason>" on
// standard error. Returns nothing for a plain binary, which
// then starts as usual. Reads only the executable's own file for code.
// REQUIRES: SetProcessArgs has been called; main thread only.
std::optional<int> RunPackedProgram();

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_PACK_H_
