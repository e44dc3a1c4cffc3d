// A small byte-sink interface shared by the log writers and the console.
//
// The loggers and the console terminal only ever append text, so one
// operation is enough; keeping it an interface lets tests capture output in
// memory and lets the rolling log file stand in for standard error.
#ifndef OVRA_COMMON_FILEUTIL_WRITER_H_
#define OVRA_COMMON_FILEUTIL_WRITER_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "value/error.h"

namespace ovra::common::fileutil {

// Outcome of one write: the bytes written and the error that stopped it.
struct WriteResult {
  size_t count = 0;
  Error error;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` (or as much as the sink takes before failing).
  // Implementations say whether they may be called from several threads.
  virtual WriteResult Write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own, retrying short writes and
// interrupted calls. Each `Write` is a sequence of write(2) calls on the
// descriptor with no buffering, so output is visible at once; it is safe
// from several threads (lines of different threads may interleave only when
// one line needs more than one system call).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view data) override;

 private:
  int fd_;
};

// Collects everything written, for tests and in-memory capture. Thread-safe.
class StringWriter final : public Writer {
 public:
  WriteResult Write(std::string_view data) override;
  std::string Contents() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::string data_;  // GUARDED_BY(mu_)
};

// The writers of the process's standard output and standard error.
Writer& Stdout();
Writer& Stderr();

// "<what> <path>: <system message>" for the current `errno`-style code.
Error ErrnoError(std::string_view what, std::string_view path, int code);

}  // namespace ovra::common::fileutil

#endif  // OVRA_COMMON_FILEUTIL_WRITER_H_
