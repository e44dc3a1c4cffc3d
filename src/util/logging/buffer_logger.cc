/*
 * Turns each log call into one line of text, newline included, and passes it to the writer in a
 * single Write; the public methods differ only in the level they hand to write.
 */
#include "util/logging/buffer_logger.h"

namespace ovra::util::logging {

void BufferLogger::write(Level level, std::span<const Value> values) {
  std::string line = LevelLine(level, values);
  line.push_back('\n');
  buf_->Write(line);
}

void BufferLogger::LogDebug(std::span<const Value> values) { write(Level::kDebug, values); }
void BufferLogger::LogError(std::span<const Value> values) { write(Level::kError, values); }
void BufferLogger::LogInfo(std::span<const Value> values) { write(Level::kInfo, values); }

std::shared_ptr<BufferLogger> NewBufferLogger(std::shared_ptr<common::fileutil::Writer> buf) {
  return std::make_shared<BufferLogger>(std::move(buf));
}

}  // namespace ovra::util::logging
