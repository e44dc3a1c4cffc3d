// A logger that keeps the last lines in memory, for a runtime provider that
// was given no logger and for tests that look at what was logged.
#ifndef OVRA_UTIL_LOGGING_MEMORY_LOGGER_H_
#define OVRA_UTIL_LOGGING_MEMORY_LOGGER_H_

#include <memory>
#include <string>

#include "common/datautil/ring_buffer.h"
#include "util/logging/logger.h"

namespace ovra::util::logging {

// Each call adds the level's line as one entry; when full, the oldest entry
// is overwritten. The ring buffer's operations (Slice, Reset, Size, String,
// Add, Get, IsEmpty, Log, Poll, StringSlice) are the logger's own.
// Thread-safe (the ring buffer locks).
class MemoryLogger final : public Logger, public common::datautil::RingBuffer<std::string> {
 public:
  using Logger::LogDebug;
  using Logger::LogError;
  using Logger::LogInfo;

  // REQUIRES: size >= 1.
  explicit MemoryLogger(int size) : RingBuffer(size) {}
  void LogDebug(std::span<const Value> values) override;
  void LogError(std::span<const Value> values) override;
  void LogInfo(std::span<const Value> values) override;
};

std::shared_ptr<MemoryLogger> NewMemoryLogger(int size);

}  // namespace ovra::util::logging

#endif  // OVRA_UTIL_LOGGING_MEMORY_LOGGER_H_
