// A filter in front of another logger that admits only some levels.
#ifndef OVRA_UTIL_LOGGING_LOG_LEVEL_LOGGER_H_
#define OVRA_UTIL_LOGGING_LOG_LEVEL_LOGGER_H_

#include <memory>
#include <string>

#include "util/logging/logger.h"
#include "value/error.h"

namespace ovra::util::logging {

// Errors always pass; info passes at "info" and "debug"; debug only at
// "debug". The wrapped logger builds the lines. Thread-safe when the wrapped
// logger is.
class LogLevelLogger final : public Logger {
 public:
  using Logger::LogDebug;
  using Logger::LogError;
  using Logger::LogInfo;

  LogLevelLogger(std::shared_ptr<Logger> logger, std::string level);
  void LogDebug(std::span<const Value> values) override;
  void LogError(std::span<const Value> values) override;
  void LogInfo(std::span<const Value> values) override;

  // The stored level: "debug", "info" or "error".
  const std::string& level() const { return level_; }

 private:
  std::shared_ptr<Logger> logger_;
  std::string level_;
  bool info_;
  bool debug_;
};

struct NewLogLevelLoggerResult {
  std::shared_ptr<LogLevelLogger> logger;  // null on error
  Error error;
};

// Wraps `logger`; `level` is lower-cased and must then be "debug", "info" or
// "error", otherwise the error "Invalid log level: <lower-cased level>".
NewLogLevelLoggerResult NewLogLevelLogger(std::shared_ptr<Logger> logger, std::string_view level);

}  // namespace ovra::util::logging

#endif  // OVRA_UTIL_LOGGING_LOG_LEVEL_LOGGER_H_
