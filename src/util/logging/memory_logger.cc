/*
 * Builds each level's line with LevelLine and hands it to the inherited ring buffer's Add, so an
 * entry holds the prefixed text without a line end.
 */
#include "util/logging/memory_logger.h"

namespace ovra::util::logging {

void MemoryLogger::LogDebug(std::span<const Value> values) {
  Add(LevelLine(Level::kDebug, values));
}

void MemoryLogger::LogError(std::span<const Value> values) {
  Add(LevelLine(Level::kError, values));
}

void MemoryLogger::LogInfo(std::span<const Value> values) { Add(LevelLine(Level::kInfo, values)); }

std::shared_ptr<MemoryLogger> NewMemoryLogger(int size) {
  return std::make_shared<MemoryLogger>(size);
}

}  // namespace ovra::util::logging
