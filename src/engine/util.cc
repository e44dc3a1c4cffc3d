/*
 * Joins and splits the engine's short texts and writes internal errors to standard error.
 */
#include "engine/util.h"

#include <unistd.h>

#include "value/text.h"

namespace ovra::engine {

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

// No items give "[]"; items are not quoted, so one containing a space reads as two.
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  out.append(Join(items, " "));
  out.push_back(']');
  return out;
}

std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> parts;
  ForEachDotPart(s, [&parts](std::string_view part) {
    parts.emplace_back(part);
    return true;
  });
  return parts;
}

void LogInternalError(const Error& err) {
  // Null means success, so callers can pass a call's result straight in.
  if (!err) return;
  // One write per line, so that lines of concurrent reports never mix.
  std::string line = "Internal error: " + err->Text() + "\n";
  size_t done = 0;
  // `write` may take only part of the line; the loop resumes at `done`.
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // Gives up on failure, dropping the rest.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace ovra::engine
