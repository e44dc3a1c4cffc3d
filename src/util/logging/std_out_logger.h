// The console's default logger: lines on standard error, each prefixed with
// the local date and time ("2026/01/31 23:59:59 ").
#ifndef OVRA_UTIL_LOGGING_STD_OUT_LOGGER_H_
#define OVRA_UTIL_LOGGING_STD_OUT_LOGGER_H_

#include <functional>
#include <memory>
#include <string_view>

#include "common/fileutil/writer.h"
#include "util/logging/logger.h"

namespace ovra::util::logging {

// Hands each level's line to `stdlog`, which adds the time prefix and the
// line end and writes the whole line in one write. Thread-safe.
class StdOutLogger final : public Logger {
 public:
  using Logger::LogDebug;
  using Logger::LogError;
  using Logger::LogInfo;

  // `out` must outlive the logger.
  explicit StdOutLogger(common::fileutil::Writer& out);
  void LogDebug(std::span<const Value> values) override;
  void LogError(std::span<const Value> values) override;
  void LogInfo(std::span<const Value> values) override;

 private:
  std::function<void(std::string_view)> stdlog;
};

// A logger over the process's standard error.
std::shared_ptr<StdOutLogger> NewStdOutLogger();

// "YYYY/MM/DD HH:MM:SS " for the current local time.
std::string LocalTimePrefix();

}  // namespace ovra::util::logging

#endif  // OVRA_UTIL_LOGGING_STD_OUT_LOGGER_H_
