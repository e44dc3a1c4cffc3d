/*
 * Loads program text from a path or an open descriptor and runs it in a given provider and scope.
 * Both readers yield either a program or an error, with the program null on failure, and hold the
 * text to the same size limit. RunFile and RunSource each build a source text and hand it to
 * RunProgram, which evaluates it and keeps just the error.
 */
#include "interpreter/run_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/fileutil/read_all.h"
#include "interpreter/evaluate.h"
#include "interpreter/out_of_memory.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

ReadProgramResult failed(std::string text) { return {nullptr, NewError(std::move(text))}; }

}  // namespace

ReadProgramResult ReadProgramFile(const std::string& path) {
  // Not blocking, so that opening a FIFO without writer returns at once and
  // is refused below instead of waiting forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(Format("Could not read file %v: %v", path, std::strerror(errno)));
  // Closes the descriptor on every return below, early failures included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st;
  // Asks the open descriptor, not the path, so the checks and the later read concern the same file
  // even if the path is replaced in between.
  if (::fstat(fd, &st) != 0) {
    return failed(Format("Could not read file %v: %v", path, std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    return failed(Format("Could not read file %v: %v", path, std::strerror(EISDIR)));
  }
  if (!S_ISREG(st.st_mode)) {
    return failed(Format("Could not read file %v: not a regular file", path));
  }
  // Refuses an oversized file before memory is reserved for it; a file of exactly the limit
  // passes.
  if (static_cast<uint64_t>(st.st_size) > parser::kMaxSourceTextBytes) {
    return failed(Format("Could not read file %v: %v", path, parser::kErrSourceTooLarge));
  }
  // The file was a regular one when opened: reads no longer need to be
  // non-blocking, and a file that grows meanwhile still meets the limit.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  auto program = std::make_shared<parser::SourceText>();
  program->Path = path;
  program->Text.reserve(static_cast<size_t>(st.st_size));
  common::fileutil::ReadAllStatus read =
      common::fileutil::ReadAll(fd, &program->Text, parser::kMaxSourceTextBytes);
  // Reached when the file grew past the limit after its size was taken.
  if (read.tooLarge) {
    return failed(Format("Could not read file %v: %v", path, parser::kErrSourceTooLarge));
  }
  if (read.err != 0) {
    return failed(Format("Could not read file %v: %v", path, std::strerror(read.err)));
  }
  return {std::move(program), nullptr};
}

// Takes the descriptor as it is, without a check of its type, so a pipe works too. It is not
// closed here, and `name` stands in for the path.
ReadProgramResult ReadProgramStream(int fd, const std::string& name) {
  auto program = std::make_shared<parser::SourceText>();
  program->Path = name;
  common::fileutil::ReadAllStatus read =
      common::fileutil::ReadAll(fd, &program->Text, parser::kMaxSourceTextBytes);
  if (read.tooLarge) {
    return failed(Format("Could not read %v: %v", name, parser::kErrSourceTooLarge));
  }
  if (read.err != 0) return failed(Format("Could not read %v: %v", name, std::strerror(read.err)));
  return {std::move(program), nullptr};
}

// REQUIRES: `program` is not null; it is dereferenced at once.
Error RunProgram(OVRARuntimeProvider& provider, parser::Scope& scope,
                 parser::SourceTextPtr program) {
  // Running out of memory anywhere on the way (parsing, validating, running)
  // is reported as the program's failure.
  return CatchOutOfMemory(provider.Name, nullptr, [&]() -> Error {
    // Copied first: the order in which arguments are evaluated is unspecified, so reading the path
    // in the same call that moves `program` could meet a null pointer.
    const std::string name = program->Path;
    return Evaluate(provider, scope, name, std::move(program)).error;
  });
}

Error RunSource(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& name,
                const std::string& source) {
  return RunProgram(provider, scope,
                    std::make_shared<const parser::SourceText>(parser::SourceText{name, source}));
}

Error RunFile(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& path) {
  ReadProgramResult read = ReadProgramFile(path);
  // Must come before RunProgram, as a failed read carries no program.
  if (read.error) return read.error;
  return RunProgram(provider, scope, std::move(read.program));
}

}  // namespace ovra::interpreter
