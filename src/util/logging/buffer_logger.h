// A logger that writes its lines to any writer; the console uses it over the
// rolling log file.
#ifndef OVRA_UTIL_LOGGING_BUFFER_LOGGER_H_
#define OVRA_UTIL_LOGGING_BUFFER_LOGGER_H_

#include <memory>

#include "common/fileutil/writer.h"
#include "util/logging/logger.h"

namespace ovra::util::logging {

// Each call writes the level's line and "\n" in one write, so a thread-safe
// writer keeps lines whole. Write errors are ignored: logging must never
// fail the code that logs. Thread-safe when the writer is.
class BufferLogger final : public Logger {
 public:
  using Logger::LogDebug;
  using Logger::LogError;
  using Logger::LogInfo;

  explicit BufferLogger(std::shared_ptr<common::fileutil::Writer> buf) : buf_(std::move(buf)) {}
  void LogDebug(std::span<const Value> values) override;
  void LogError(std::span<const Value> values) override;
  void LogInfo(std::span<const Value> values) override;

 private:
  void write(Level level, std::span<const Value> values);
  std::shared_ptr<common::fileutil::Writer> buf_;
};

std::shared_ptr<BufferLogger> NewBufferLogger(std::shared_ptr<common::fileutil::Writer> buf);

}  // namespace ovra::util::logging

#endif  // OVRA_UTIL_LOGGING_BUFFER_LOGGER_H_
