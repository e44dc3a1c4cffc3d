/*
 * Joins the logged values into one text and puts the level's prefix before it.
 */
#include "util/logging/logger.h"

namespace ovra::util::logging {

std::string MessageText(std::span<const Value> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); i++) {
    // The number 1, the number 2, the text a and the number 3 give "1 2a3".
    if (i > 0 && !values[i - 1].IsText() && !values[i].IsText()) out.push_back(' ');
    values[i].AppendString(&out);
  }
  return out;
}

std::string LevelLine(Level level, std::span<const Value> values) {
  switch (level) {
    case Level::kDebug:
      return "debug: " + MessageText(values);
    case Level::kError:
      return "error: " + MessageText(values);
    case Level::kInfo:
      break;
  }
  return MessageText(values);
}

}  // namespace ovra::util::logging
