/*
 * Checks the decoding step without a terminal: a terminal name selects a set of key sequences, and
 * the bytes of one read plus that set give one key event or an error. The cases are mostly tables
 * run through a helper that maps a name to its set. The final tests call the module-level
 * functions while no reader is active, so they rely on no start having succeeded earlier in the
 * process. One of them changes TERM for the whole process and puts it back.
 */
#include "common/termutil/getch/key_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/termutil/getch/getch.h"

namespace ovra::common::termutil::getch {
namespace {

// Pass supported names only: for others the keys pointer is null, and it is dereferenced here even
// after the EXPECT has failed.
const KeySequences& keysFor(const char* term) {
  DetectTerminalResult d = DetectTerminal(term);
  EXPECT_EQ(d.error, nullptr) << term;
  return *d.keys;
}

TEST(DetectTerminalTest, ExactNamesAndNameParts) {
  struct Case {
    const char* term;
    const char* same_as;  // a name whose set it must share
  } cases[] = {
      {"xterm-256color", "xterm"}, {"screen-256color", "screen"}, {"rxvt-unicode", "Eterm"},
      {"rxvt-88color", "Eterm"},   {"cygwin", "xterm"},           {"st-256color", "xterm"},
      {"linux", "linux"},
  };
  for (const Case& c : cases) {
    // Compares addresses, so two sets with equal contents would not count as shared.
    EXPECT_EQ(&keysFor(c.term), &keysFor(c.same_as)) << c.term;
  }
  // Without these checks the loop above would also pass if every name led to one single set.
  EXPECT_NE(&keysFor("xterm"), &keysFor("screen"));
  EXPECT_NE(&keysFor("xterm"), &keysFor("linux"));
  EXPECT_NE(&keysFor("Eterm"), &keysFor("screen"));
}

TEST(DetectTerminalTest, UnsetAndUnknown) {
  DetectTerminalResult d = DetectTerminal("");
  EXPECT_EQ(ErrorText(d.error), "Cannot determine terminal - TERM environment variable not set");
  // The pointer is null whenever an error is set, so a caller has to look at the error first.
  EXPECT_EQ(d.keys, nullptr);
  d = DetectTerminal("vt100");
  EXPECT_EQ(ErrorText(d.error), "Terminal vt100 is not supported");
  EXPECT_EQ(d.keys, nullptr);
}

// One read and the event it must give. A rune of 0 marks keys without a character, and rawBuf is
// filled only for plain text of more than one character.
struct DecodeCase {
  const char* term;
  std::string bytes;
  std::string code;
  char32_t rune;
  bool ctrl, shift;
  std::string rawBuf;
};

TEST(DecodeKeyEventTest, KeysAndCharacters) {
  // Enter and Tab are the control bytes 13 and 9 and carry the Ctrl flag, while Escape and
  // Backspace do not. The NUL case needs an explicit length, because a plain literal would end at
  // the NUL and become the empty input, which has a different result. The two bytes C3 A9 form one
  // character: 3 shifted left by 6 is 0xC0, plus 0x29 gives 0xE9.
  const DecodeCase cases[] = {
      {"xterm", "\x1b[A", "Key_ARROW_UP", 0, false, false, ""},
      {"xterm", "\x1bOA", "Key_ARROW_UP", 0, false, false, ""},
      {"xterm", "\x1b[B", "Key_ARROW_DOWN", 0, false, false, ""},
      {"xterm", "\x1b[D", "Key_ARROW_LEFT", 0, false, false, ""},
      {"xterm", "\x1bOC", "Key_ARROW_RIGHT", 0, false, false, ""},
      {"xterm", "\x1b[H", "Key_HOME", 0, false, false, ""},
      {"xterm", "\x1bOF", "Key_END", 0, false, false, ""},
      {"xterm", "\x1b[3~", "Key_DELETE", 0, false, false, ""},
      {"xterm", "\x1b[2~", "Key_INSERT", 0, false, false, ""},
      {"xterm", "\x1b[5~", "Key_PAGE_UP", 0, false, false, ""},
      {"xterm", "\x1b[6~", "Key_PAGE_DOWN", 0, false, false, ""},
      {"xterm", "\x1bOP", "Key_F1", 0, false, false, ""},
      {"xterm", "\x1b[15~", "Key_F5", 0, false, false, ""},
      {"xterm", "\x1b[24~", "Key_F12", 0, false, false, ""},
      {"screen", "\x1b[1~", "Key_HOME", 0, false, false, ""},
      {"screen", "\x1b[4~", "Key_END", 0, false, false, ""},
      {"rxvt", "\x1b[11~", "Key_F1", 0, false, false, ""},
      {"rxvt", "\x1b[7~", "Key_HOME", 0, false, false, ""},
      {"rxvt", "\x1b[8~", "Key_END", 0, false, false, ""},
      {"linux", "\x1b[[A", "Key_F1", 0, false, false, ""},
      {"linux", "\x1b[[E", "Key_F5", 0, false, false, ""},
      // A later sequence that also matches wins: "[A" is a prefix here.
      {"xterm", "\x1b[Axyz", "Key_ARROW_UP", 0, false, false, ""},
      {"xterm", std::string("\0", 1), "Key_UNKNOWN", 0, false, false, ""},
      {"xterm", "a", "Key_A", 97, false, false, ""},
      {"xterm", "z", "Key_Z", 122, false, false, ""},
      {"xterm", "A", "Key_A", 65, false, true, ""},
      {"xterm", "7", "Key_7", '7', false, false, ""},
      {"xterm", "\x03", "Key_C", 3, true, false, ""},
      {"xterm", "\x04", "Key_D", 4, true, false, ""},
      {"xterm", "\r", "Key_ENTER", 0, true, false, ""},
      {"xterm", "\t", "Key_TAB", 0, true, false, ""},
      {"xterm", "\x1b", "Key_ESC", 0, false, false, ""},
      {"xterm", "\x7f", "Key_BACKSPACE", 0, false, false, ""},
      {"xterm", " ", "Key_UNKNOWN", ' ', false, false, ""},
      {"xterm", "%", "Key_UNKNOWN", '%', false, false, ""},
      {"xterm", "\xc3\xa9", "Key_UNKNOWN", 0xE9, false, false, ""},
      {"xterm", "ab", "Key_A", 97, false, false, "ab"},
      {"xterm", "hello", "Key_H", 'h', false, false, "hello"},
  };
  for (const DecodeCase& c : cases) {
    // Names the case by terminal, byte count and code; the bytes themselves are often control
    // characters.
    SCOPED_TRACE(c.term + std::string(" ") + std::to_string(c.bytes.size()) + " " + c.code);
    KeyEventResult r = DecodeKeyEvent(c.bytes, keysFor(c.term));
    ASSERT_EQ(r.error, nullptr) << ErrorText(r.error);
    EXPECT_EQ(r.event.Code, c.code);
    EXPECT_EQ(r.event.Rune, c.rune);
    EXPECT_EQ(r.event.Ctrl, c.ctrl);
    EXPECT_EQ(r.event.Shift, c.shift);
    // Holds for the whole table: Alt with a key arrives as Escape plus the key, which the next
    // test expects as an unknown sequence.
    EXPECT_FALSE(r.event.Alt);
    EXPECT_EQ(r.event.RawBuf, c.rawBuf);
  }
}

TEST(DecodeKeyEventTest, UnknownEscapeSequences) {
  struct Case {
    const char* term;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"xterm", "\x1b[Z", "Unknown escape sequence: [27 91 90]"},
      // Alt and a key arrive as escape and the key in one read.
      {"xterm",
       "\x1b"
       "x",
       "Unknown escape sequence: [27 120]"},
      // Home of the rxvt family is no key for xterm.
      {"xterm", "\x1b[7~", "Unknown escape sequence: [27 91 55 126]"},
  };
  for (const Case& c : cases) {
    KeyEventResult r = DecodeKeyEvent(c.bytes, keysFor(c.term));
    // The error is told apart by its type, not just its text. A null error also casts to null and
    // ends the test here, before Text is called on it.
    ASSERT_NE(dynamic_cast<const UnknownEscapeSequenceError*>(r.error.get()), nullptr) << c.text;
    EXPECT_EQ(r.error->Text(), c.text);
  }
}

TEST(DecodeKeyEventTest, UsedBytesEndWithTheEscapeSequence) {
  // The used count tells a caller where the next key starts. Two arrows in one read use 3 bytes
  // and leave the second arrow for another call, and Delete followed by x uses 4. Plain text and
  // unknown sequences take the whole read: abc uses 3, and ESC [ Z a b uses 5.
  struct Case {
    std::string bytes;
    size_t used;
  } cases[] = {
      {"\x1b[A\x1b[B", 3}, {"\x1b[3~x", 4}, {"\x1b[Zab", 5}, {"abc", 3}, {"\x1b", 1}, {"", 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a call that leaves it untouched fails, also for the
    // empty input, which must write 0.
    size_t used = 99;
    DecodeKeyEvent(c.bytes, keysFor("xterm"), &used);
    EXPECT_EQ(used, c.used) << c.bytes.size();
  }
}

TEST(DecodeKeyEventTest, NoBytesGiveAnEmptyEvent) {
  KeyEventResult r = DecodeKeyEvent("", keysFor("xterm"));
  EXPECT_EQ(r.error, nullptr);
  // An empty code sets this apart from a NUL byte, which gives Key_UNKNOWN.
  EXPECT_EQ(r.event.Code, "");
  EXPECT_EQ(r.event.Rune, 0u);
}

TEST(KeyEventTest, StringShowsCharacterAndFlags) {
  KeyEventResult a = DecodeKeyEvent("A", keysFor("xterm"));
  // The character is followed by its number in decimal and hex, 65 being 0x41, and then by the
  // flags that are set.
  EXPECT_EQ(a.event.String(), "Key_A A [65 - 0x41] + SHIFT");
  KeyEventResult c = DecodeKeyEvent("\x03", keysFor("xterm"));
  EXPECT_EQ(c.event.String(), "Key_C \x03 [3 - 0x3] + CTRL");
  // All three flags are true, so the result shows their printed order: shift, ctrl, alt.
  KeyEvent all{"Key_X", true, true, true, 'X', ""};
  EXPECT_EQ(all.String(), "Key_X X [88 - 0x58] + SHIFT + CTRL + ALT");
}

TEST(GetchModuleTest, WithoutReaderNothingHappens) {
  KeyEventResult r = Getch();
  // With no active reader Getch returns an empty event at once, neither blocking nor failing.
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.event.Code, "");
  CursorPositionResult p = CursorPosition();
  EXPECT_EQ(p.col, 0);
  EXPECT_EQ(p.row, 0);
  EXPECT_EQ(p.error, nullptr);
  Stop();  // a stop while stopped does nothing
}

TEST(GetchModuleTest, StartFailsForUnsetOrUnknownTerm) {
  const char* old = getenv("TERM");
  // Copied before the environment changes, since setenv and unsetenv may invalidate the pointer
  // from getenv. From here on `old` only tells whether TERM was set.
  std::string saved = old ? old : "";
  unsetenv("TERM");
  EXPECT_EQ(ErrorText(Start()), "Cannot determine terminal - TERM environment variable not set");
  setenv("TERM", "vt100", 1);
  EXPECT_EQ(ErrorText(Start()), "Terminal vt100 is not supported");
  // Still nothing active: Getch does not block.
  EXPECT_EQ(Getch().error, nullptr);
  if (old) {
    setenv("TERM", saved.c_str(), 1);
  } else {
    // A variable that was unset must be unset again; setting it to an empty text would not be the
    // same state.
    unsetenv("TERM");
  }
}

}  // namespace
}  // namespace ovra::common::termutil::getch
