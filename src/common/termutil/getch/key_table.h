// Which key sequences a terminal sends, and how one read becomes a key event.
//
// Terminals name their special keys by escape sequences that differ between
// terminal families. The reader picks one family from TERM at start and
// then decodes every read against it; both steps are pure functions here so
// they can be checked without a terminal.
#ifndef OVRA_COMMON_TERMUTIL_GETCH_KEY_TABLE_H_
#define OVRA_COMMON_TERMUTIL_GETCH_KEY_TABLE_H_

#include <array>
#include <string_view>

#include "common/termutil/getch/key_event.h"
#include "value/error.h"

namespace ovra::common::termutil::getch {

// Number of escape sequences in a key set.
inline constexpr size_t kKeySequenceCount = 28;

// The escape sequences of one terminal family by position (F1..F12, Insert,
// Delete, Home x2, End x2, Page up, Page down, Up x2, Down x2, Left x2,
// Right x2). Each entry holds the bytes after the leading escape character.
// The order matters: decoding walks it and a later match wins.
using KeySequences = std::array<std::string_view, kKeySequenceCount>;

inline const ErrorKind ErrTermNotSet{
    "Cannot determine terminal - TERM environment variable not set"};

struct DetectTerminalResult {
  const KeySequences* keys = nullptr;  // static storage; null on error
  Error error;
};

// The key set for the terminal name `term` (the TERM value): an exact name
// first, then the first known name part that occurs in it. An empty name
// fails with ErrTermNotSet, an unknown one with "Terminal %s is not
// supported".
DetectTerminalResult DetectTerminal(std::string_view term);

// The key name of escape sequence position `pos` (REQUIRES: pos < 28).
std::string_view KeySequenceName(size_t pos);

// Turns the bytes of one read into a key event: an escape sequence of `keys`,
// or the first character with the rest kept in RawBuf. An escape read that
// matches no sequence yields an UnknownEscapeSequenceError. With `used`,
// stores how many leading bytes the event stands for: the sequence for an
// escape key, else all of them.
KeyEventResult DecodeKeyEvent(std::string_view bytes, const KeySequences& keys,
                              size_t* used = nullptr);

}  // namespace ovra::common::termutil::getch

#endif  // OVRA_COMMON_TERMUTIL_GETCH_KEY_TABLE_H_
