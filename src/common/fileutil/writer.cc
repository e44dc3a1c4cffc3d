/*
 * Implements the descriptor and in-memory sinks, and the shared helper that turns an errno code
 * into an Error.
 */
#include "common/fileutil/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "value/format.h"

namespace ovra::common::fileutil {

WriteResult FdWriter::Write(std::string_view data) {
  WriteResult res;
  // write(2) may take only part of the data: if 60 of 100 bytes go out, the next call starts at
  // offset 60 with 40 left. Empty data makes no call.
  while (res.count < data.size()) {
    ssize_t n = ::write(fd_, data.data() + res.count, data.size() - res.count);
    if (n < 0) {
      if (errno == EINTR) continue;
      // res.count still holds the bytes written before the failure.
      res.error = ErrnoError("write", Format("fd %d", fd_), errno);
      return res;
    }
    res.count += static_cast<size_t>(n);
  }
  return res;
}

WriteResult StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  data_.append(data);
  return {data.size(), nullptr};
}

std::string StringWriter::Contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_;
}

void StringWriter::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  data_.clear();
}

Writer& Stdout() {
  // Built on first use and shared by later callers.
  static FdWriter w(STDOUT_FILENO);
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO);
  return w;
}

Error ErrnoError(std::string_view what, std::string_view path, int code) {
  char buf[256];
  // GNU strerror_r returns the message (possibly a static string).
  const char* msg = strerror_r(code, buf, sizeof(buf));
  return NewError(Format("%s %s: %s", what, path, msg));
}

}  // namespace ovra::common::fileutil
