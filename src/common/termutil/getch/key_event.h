// One key press as the raw key reader reports it.
//
// The line terminal edits lines from these events; the reader that fills
// them from the controlling terminal lives beside this header. Keeping the
// event in its own header lets the terminal and scripted key sources in
// tests share it without the reader.
#ifndef OVRA_COMMON_TERMUTIL_GETCH_KEY_EVENT_H_
#define OVRA_COMMON_TERMUTIL_GETCH_KEY_EVENT_H_

#include <string>

#include "value/error.h"

namespace ovra::common::termutil::getch {

// Key names, as in "Key_ARROW_UP". The line editor compares against these.
inline constexpr const char* kKeyEnter = "Key_ENTER";
inline constexpr const char* kKeyArrowLeft = "Key_ARROW_LEFT";
inline constexpr const char* kKeyArrowRight = "Key_ARROW_RIGHT";
inline constexpr const char* kKeyArrowUp = "Key_ARROW_UP";
inline constexpr const char* kKeyArrowDown = "Key_ARROW_DOWN";
inline constexpr const char* kKeyHome = "Key_HOME";
inline constexpr const char* kKeyEnd = "Key_END";
inline constexpr const char* kKeyDelete = "Key_DELETE";
inline constexpr const char* kKeyBackspace = "Key_BACKSPACE";
inline constexpr const char* kKeyTab = "Key_TAB";
inline constexpr const char* kKeyEsc = "Key_ESC";

struct KeyEvent {
  std::string Code;    // key name; empty for none
  bool Ctrl = false;   // control characters 1 to 26
  bool Alt = false;    // never set by the terminal reader
  bool Shift = false;  // upper-case letters
  char32_t Rune = 0;   // the typed character; 0 for named keys
  std::string RawBuf;  // all bytes of a read that held more than one character

  // "Key_A A [65 - 0x41] + SHIFT": the code, the character as itself, in
  // decimal and in hex, then the flags that are set.
  std::string String() const;
};

// A read whose bytes begin with the escape character but match no known key
// sequence. The line editor drops these and reads on.
class UnknownEscapeSequenceError final : public ErrorBase {
 public:
  explicit UnknownEscapeSequenceError(std::string detail) : Detail(std::move(detail)) {}
  // "Unknown escape sequence: [27 91 ...]" with the bytes as decimal numbers.
  std::string Text() const override {
    std::string out = "Unknown escape sequence: [";
    for (size_t i = 0; i < Detail.size(); i++) {
      if (i > 0) out.push_back(' ');
      out += std::to_string(static_cast<unsigned char>(Detail[i]));
    }
    out.push_back(']');
    return out;
  }
  const std::string Detail;
};

// For platforms without a key reader.
inline const ErrorKind ErrNotImplemented{"Not implemented"};

// A key event or the error that replaced it.
struct KeyEventResult {
  KeyEvent event;
  Error error;
};

}  // namespace ovra::common::termutil::getch

#endif  // OVRA_COMMON_TERMUTIL_GETCH_KEY_EVENT_H_
