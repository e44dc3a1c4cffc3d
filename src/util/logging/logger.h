// The logger interface through which the interpreter reports messages.
//
// A logger receives any number of values per call, as the language's log,
// error and debug calls pass them. Every implementation turns them into one
// message text the same way (MessageText) and marks the level by a prefix
// (LevelLine), so the lines look the same whichever logger the console
// chose. Loggers are called from the console thread and from sink actions on
// worker threads at once; every implementation is thread-safe.
#ifndef OVRA_UTIL_LOGGING_LOGGER_H_
#define OVRA_UTIL_LOGGING_LOGGER_H_

#include <initializer_list>
#include <span>
#include <string>

#include "value/value.h"

namespace ovra::util::logging {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void LogDebug(std::span<const Value> values) = 0;
  virtual void LogError(std::span<const Value> values) = 0;
  virtual void LogInfo(std::span<const Value> values) = 0;

  // Conveniences for C++ callers: logger.LogInfo({Value::Text("x"), ...}).
  void LogDebug(std::initializer_list<Value> values) { LogDebug(Span(values)); }
  void LogError(std::initializer_list<Value> values) { LogError(Span(values)); }
  void LogInfo(std::initializer_list<Value> values) { LogInfo(Span(values)); }

 private:
  static std::span<const Value> Span(std::initializer_list<Value> v) {
    return std::span<const Value>(v.begin(), v.size());
  }
};

enum class Level { kDebug, kInfo, kError };

// The values as one text: their default text forms concatenated, with one
// blank between two neighbours only when neither of them is a text (so the
// text a and the numbers 1 and 2 give "a1 2").
std::string MessageText(std::span<const Value> values);

// The line of a level: "debug: <text>", "<text>" or "error: <text>".
std::string LevelLine(Level level, std::span<const Value> values);

}  // namespace ovra::util::logging

#endif  // OVRA_UTIL_LOGGING_LOGGER_H_
