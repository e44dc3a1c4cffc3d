/*
 * Joins values by checking each against its predecessor, so 1, 2, "a", 3 gives "1 2a3" and an
 * empty list gives "".
 */
#include "common/datautil/ring_buffer.h"

namespace ovra::common::datautil {

std::string PrintText(const std::vector<Value>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); i++) {
    if (i > 0 && !values[i - 1].IsText() && !values[i].IsText()) out += ' ';
    values[i].AppendString(&out);
  }
  return out;
}

}  // namespace ovra::common::datautil
