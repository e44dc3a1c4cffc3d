/*
 * Builds the readable text of a key event by appending its parts to one string.
 */
#include "common/termutil/getch/key_event.h"

#include <cstdio>

#include "common/stringutil/runes.h"

namespace ovra::common::termutil::getch {

std::string KeyEvent::String() const {
  std::string out = Code;
  out.push_back(' ');
  ovra::AppendRune(Rune, &out);
  // The longest result, " [4294967295 - 0xffffffff]", has 26 characters, so it fits.
  char num[48];
  std::snprintf(num, sizeof num, " [%u - 0x%x]", static_cast<unsigned>(Rune),
                static_cast<unsigned>(Rune));
  out += num;
  if (Shift) out += " + SHIFT";
  if (Ctrl) out += " + CTRL";
  if (Alt) out += " + ALT";
  return out;
}

}  // namespace ovra::common::termutil::getch
