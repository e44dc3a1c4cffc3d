/*
 * Types single keys into the console on a pseudo-terminal and checks line editing, terminal modes
 * and the ways the console ends. An editing test notes the output length, sends keys that each
 * wait for a redraw, and then looks for the evaluated result after that point, so the edited text
 * is judged by its value. Tests of the ending send a key, a signal or a hang-up, wait for the exit
 * status and, where the terminal still exists, read its attributes afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "pty_console_fixture.h"

namespace ovra::terminal_test {
namespace {

constexpr const char* kUp = "\x1b[A";
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kDelete = "\x1b[3~";
constexpr const char* kBackspace = "\x7f";
constexpr const char* kEnter = "\r";

// Types each key, waiting for the console to handle it.
void typeKeys(PtyConsole& c, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) ASSERT_TRUE(c.Key(k)) << "no redraw after a key\n" << c.output();
}

// Output written after `from` must hold the result line `result`.
void expectResult(PtyConsole& c, size_t from, const std::string& result) {
  // Some tests expect the very text they typed, such as "45"; the line breaks tell the printed
  // result from the echo after the prompt.
  EXPECT_TRUE(c.WaitFor("\r\n" + result + "\r\n", from)) << c.output().substr(from);
}

using ConsolePtyTest = PtyConsoleTest;

TEST_F(ConsolePtyTest, RawModeIsOnWhileTheConsoleReads) {
  termios t = console_.Attributes();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_TRUE(console_.output().find("OVRA 1.0.0") != std::string::npos);
}

// The edited line is "1+23", which gives 24; without the cursor move it would be "13+2" and give
// 15.
TEST_F(ConsolePtyTest, LeftThenInsertEditsTheLine) {
  size_t from = console_.output().size();
  // "13", Left, "+2": the plus and the two go before the three.
  typeKeys(console_, {"1", "3", kLeft, "+", "2", kEnter});
  expectResult(console_, from, "24");
}

// Deleting the 9 turns 97+1 into 7+1.
TEST_F(ConsolePtyTest, HomeThenDeleteRemovesTheFirstCharacter) {
  size_t from = console_.output().size();
  typeKeys(console_, {"9", "7", "+", "1", kHome, kDelete, kEnter});
  expectResult(console_, from, "8");
}

TEST_F(ConsolePtyTest, BackspaceAtColumnZeroChangesNothing) {
  size_t from = console_.output().size();
  typeKeys(console_, {"4", "5", kHome, kBackspace, kEnter});
  expectResult(console_, from, "45");
}

TEST_F(ConsolePtyTest, UpBringsBackThePreviousLine) {
  size_t from = console_.output().size();
  typeKeys(console_, {"4", "0", "+", "2", kEnter});
  expectResult(console_, from, "42");
  // Looks back three characters, the length of the prompt, so a prompt that already ends the
  // output still counts.
  ASSERT_TRUE(console_.WaitFor(">>>", console_.output().size() - 3));
  from = console_.output().size();
  // Up restores "40+2", Backspace removes the 2, and the 3 makes it 40+3.
  typeKeys(console_, {kUp, kBackspace, "3", kEnter});
  expectResult(console_, from, "43");
}

TEST_F(ConsolePtyTest, UnknownEscapeSequenceIsIgnored) {
  size_t from = console_.output().size();
  typeKeys(console_, {"7"});
  // An ignored sequence causes no redraw, so Key would time out on it.
  console_.KeyNoRedraw("\x1b[Z");
  typeKeys(console_, {"+", "1", kEnter});
  expectResult(console_, from, "8");
}

TEST_F(ConsolePtyTest, CtrlDOnAnEmptyLineEndsTheConsoleAndRestoresTheTerminal) {
  // Byte 4 is Ctrl+D. The console ends without drawing again, so nothing is waited for but the
  // exit.
  console_.KeyNoRedraw("\x04");
  EXPECT_EQ(console_.WaitExit(), 0) << console_.output();
  termios t = console_.Attributes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_lflag & ISIG, 0u);
  // Without ICRNL the Enter key would reach the next program as a carriage return, not as a
  // newline.
  EXPECT_NE(t.c_iflag & ICRNL, 0u);
}

TEST_F(ConsolePtyTest, ExitLineEndsTheConsole) {
  typeKeys(console_, {"q", kEnter});
  EXPECT_EQ(console_.WaitExit(), 0) << console_.output();
  EXPECT_NE(console_.Attributes().c_lflag & ICANON, 0u);
}

TEST_F(ConsolePtyTest, TerminalIsRestoredWhenASignalEndsTheConsole) {
  // A handled key proves that the console is reading in raw mode when the signal arrives.
  typeKeys(console_, {"1"});
  console_.Signal(SIGTERM);
  // WaitExit gives 143 both for a death by SIGTERM and for a plain exit with that status, so
  // either way of ending passes.
  EXPECT_EQ(console_.WaitExit(), 128 + SIGTERM);
  termios t = console_.Attributes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
}

TEST_F(ConsolePtyTest, HangUpEndsTheConsoleInsteadOfSpinning) {
  typeKeys(console_, {"1"});
  console_.HangUp();
  // The kernel tells the session leader with SIGHUP, whose default action
  // ends the console; it must not be left reading a dead terminal.
  EXPECT_EQ(console_.WaitExit(), 128 + SIGHUP);
}

TEST(ConsolePtyPlainTest, UnknownTerminalReadsPlainLines) {
  PtyConsole c(OVRA_BINARY, "vt100");
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.WaitFor(">>>")) << c.output();
  // Cooked mode: the terminal itself echoes and edits.
  EXPECT_NE(c.Attributes().c_lflag & ICANON, 0u);
  size_t from = c.output().size();
  // On this terminal type the console sends no cursor requests, which Key depends on, so the line
  // goes out whole with its newline.
  c.KeyNoRedraw("2+3\n");
  EXPECT_TRUE(c.WaitFor("5\r\n", from)) << c.output();
  EXPECT_EQ(c.queries(), 0);
  c.KeyNoRedraw("q\n");
  EXPECT_EQ(c.WaitExit(), 0);
}

}  // namespace
}  // namespace ovra::terminal_test
