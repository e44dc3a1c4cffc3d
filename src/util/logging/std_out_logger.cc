/*
 * Writes log lines to a writer behind a local time stamp: the three log methods build the level's
 * line and pass it to one stored function, which adds the stamp and the line end.
 */
#include "util/logging/std_out_logger.h"

#include <cstdio>
#include <ctime>

namespace ovra::util::logging {

std::string LocalTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills this call's own tm; localtime would share one static result between threads.
  localtime_r(&now, &tm);
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(buf, sizeof(buf), "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

StdOutLogger::StdOutLogger(common::fileutil::Writer& out)
    : stdlog([&out](std::string_view line) {
        std::string full = LocalTimePrefix();
        full.append(line);
        full.push_back('\n');
        out.Write(full);  // a logger has nowhere to report its own failure
      }) {}

void StdOutLogger::LogDebug(std::span<const Value> values) {
  stdlog(LevelLine(Level::kDebug, values));
}

void StdOutLogger::LogError(std::span<const Value> values) {
  stdlog(LevelLine(Level::kError, values));
}

void StdOutLogger::LogInfo(std::span<const Value> values) {
  stdlog(LevelLine(Level::kInfo, values));
}

std::shared_ptr<StdOutLogger> NewStdOutLogger() {
  return std::make_shared<StdOutLogger>(common::fileutil::Stderr());
}

}  // namespace ovra::util::logging
