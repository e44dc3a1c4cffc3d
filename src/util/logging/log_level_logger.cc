/*
 * Passes log calls on to a wrapped logger or drops them, by two flags worked out once from a level
 * name that the factory function has lower-cased and checked.
 */
#include "util/logging/log_level_logger.h"

#include "value/format.h"

namespace ovra::util::logging {

// The flags read level_ and not the parameter, which has been moved from by then; level_ must
// therefore stay declared before them.
LogLevelLogger::LogLevelLogger(std::shared_ptr<Logger> logger, std::string level)
    : logger_(std::move(logger)),
      level_(std::move(level)),
      info_(level_ == "info" || level_ == "debug"),
      debug_(level_ == "debug") {}

void LogLevelLogger::LogDebug(std::span<const Value> values) {
  if (debug_) logger_->LogDebug(values);
}

void LogLevelLogger::LogError(std::span<const Value> values) { logger_->LogError(values); }

void LogLevelLogger::LogInfo(std::span<const Value> values) {
  if (info_) logger_->LogInfo(values);
}

NewLogLevelLoggerResult NewLogLevelLogger(std::shared_ptr<Logger> logger, std::string_view level) {
  std::string lower(level);
  for (char& c : lower) {
    // Folds ASCII letters only, independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower != "debug" && lower != "info" && lower != "error") {
    return {nullptr, NewError(Format("Invalid log level: %v", lower))};
  }
  return {std::make_shared<LogLevelLogger>(std::move(logger), std::move(lower)), nullptr};
}

}  // namespace ovra::util::logging
