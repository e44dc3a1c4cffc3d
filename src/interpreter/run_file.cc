#include "interpreter/run_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interpreter/base_runtime.h"
#include "interpreter/out_of_memory.h"
#include "parser/parser.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

Error ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return NewError(Format("Could not read file %v: %v", path, std::strerror(errno)));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;  // a directory fails here with EISDIR
      ::close(fd);
      return NewError(Format("Could not read file %v: %v", path, std::strerror(err)));
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return nullptr;
}

}  // namespace

Error RunFile(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& path) {
  // Running out of memory while the file is read is the file's failure, as
  // it is in RunSource for the rest of the way.
  std::string source;
  OVRA_RETURN_IF_ERROR(
      CatchOutOfMemory(provider.Name, nullptr, [&] { return ReadWholeFile(path, &source); }));
  return RunSource(provider, scope, path, source);
}

Error RunSource(OVRARuntimeProvider& provider, parser::Scope& scope, const std::string& name,
                const std::string& source) {
  // Running out of memory anywhere on the way (parsing, validating, running)
  // is reported as the program's failure.
  return CatchOutOfMemory(provider.Name, nullptr, [&]() -> Error {
    parser::ParseResult parsed = parser::ParseWithRuntime(name, source, &provider);
    if (parsed.error) return parsed.error;
    OVRA_RETURN_IF_ERROR(ValidateNode(*parsed.node));
    parser::InstanceState is;
    return EvalNode(*parsed.node, scope, is).error;
  });
}

}  // namespace ovra::interpreter
