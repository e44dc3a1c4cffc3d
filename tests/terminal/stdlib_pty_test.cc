// Library functions that meet the console's terminal: io.readLine takes its
// line from the console's own line editor, and os.exit puts the terminal
// back before the process ends.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "pty_console_fixture.h"

namespace ovra::terminal_test {
namespace {

constexpr const char* kEnter = "\r";

class StdlibPtyTest : public PtyConsoleTest {
 protected:
  // Types the text character by character (a UTF-8 sequence as one key)
  // and then Enter, waiting for each redraw.
  void typeLine(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      ASSERT_TRUE(console_.Key(text.substr(i, n))) << "no redraw\n" << console_.output();
      i += n;
    }
    ASSERT_TRUE(console_.Key(kEnter)) << "no redraw after Enter\n" << console_.output();
  }
};

TEST_F(StdlibPtyTest, ReadLineReadsTheNextLineTypedAtTheConsole) {
  typeLine("x := io.readLine()");
  // The console now edits the program's input line, without a prompt.
  typeLine("h\xc3\xa9 there");
  size_t from = console_.output().size();
  typeLine("[x, str.len(x)]");
  EXPECT_TRUE(console_.WaitFor("\r\n[h\xc3\xa9 there 8]\r\n", from))
      << console_.output().substr(from);
}

TEST_F(StdlibPtyTest, CtrlDAtReadLineGivesNullAndTheConsoleGoesOn) {
  typeLine("y := io.readLine() == null");
  console_.KeyNoRedraw("\x04");
  size_t from = console_.output().size();
  typeLine("y");
  EXPECT_TRUE(console_.WaitFor("\r\ntrue\r\n", from)) << console_.output().substr(from);
}

TEST_F(StdlibPtyTest, ExitEndsTheConsoleWithItsStatusAndRestoresTheTerminal) {
  typeLine("os.exit(3)");
  EXPECT_EQ(console_.WaitExit(), 3) << console_.output();
  termios t = console_.Attributes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_iflag & ICRNL, 0u);
}

}  // namespace
}  // namespace ovra::terminal_test
