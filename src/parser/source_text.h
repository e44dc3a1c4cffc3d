// Where a program text was read from.
//
// A program read from a file (the script given to "run", an imported module)
// is parsed together with a `SourceText`: every token of that parse refers to
// it, and so do the errors raised at those tokens. An error report can then
// name the file the failing code came from and show the offending line, also
// for a module whose tree outlives the import that read it. Text that was
// not read from a file (console lines, interpolated strings) has none.
#ifndef OVRA_PARSER_SOURCE_TEXT_H_
#define OVRA_PARSER_SOURCE_TEXT_H_

#include <cstddef>
#include <memory>
#include <string>

namespace ovra::parser {

// The largest program text read from a file or stream (a program for "run",
// an imported module). Hand-written and generated programs stay far below
// it, while a wrong input (a device, an endless pipe, a huge data file named
// by mistake) is refused long before it could exhaust memory; the lexer
// itself would only stop at 2 GB. The refusal reads "larger than 64 MiB".
inline constexpr size_t kMaxSourceTextBytes = size_t{64} << 20;
inline constexpr const char* kErrSourceTooLarge = "larger than 64 MiB";

// Immutable once made; shared by the tokens of one parse, safe to read from
// any thread.
struct SourceText {
  // The file as a user would name it in a report (the path given on the
  // command line, or the module's path below the code root).
  std::string Path;
  // The whole text as it was parsed.
  std::string Text;
};

using SourceTextPtr = std::shared_ptr<const SourceText>;

}  // namespace ovra::parser

#endif  // OVRA_PARSER_SOURCE_TEXT_H_
