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
  // Running out of memory anywhere on the way (reading, parsing, running)
  // is reported as the file's failure.
  return CatchOutOfMemory(provider.Name, nullptr, [&]() -> Error {
    std::string source;
    OVRA_RETURN_IF_ERROR(ReadWholeFile(path, &source));
    parser::ParseResult parsed = parser::ParseWithRuntime(path, source, &provider);
    if (parsed.error) return parsed.error;
    OVRA_RETURN_IF_ERROR(ValidateNode(*parsed.node));
    parser::InstanceState is;
    return EvalNode(*parsed.node, scope, is).error;
  });
}

}  // namespace ovra::interpreter
