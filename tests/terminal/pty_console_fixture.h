// The fixture of the console tests under a pseudo-terminal: the binary
// started with TERM=xterm and at its first prompt. In sanitizer builds the
// console is instrumented too; its reports land on the terminal, so one
// there fails the test.
// REQUIRES: OVRA_BINARY names the binary (a compile definition).
#ifndef OVRA_TESTS_TERMINAL_PTY_CONSOLE_FIXTURE_H_
#define OVRA_TESTS_TERMINAL_PTY_CONSOLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "pty_console.h"

namespace ovra::terminal_test {

class PtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(console_.started());
    ASSERT_TRUE(console_.WaitFor(">>>")) << console_.output();
  }
  void TearDown() override {
    EXPECT_EQ(console_.output().find("Sanitizer"), std::string::npos) << console_.output();
  }
  PtyConsole console_{OVRA_BINARY, "xterm"};
};

}  // namespace ovra::terminal_test

#endif  // OVRA_TESTS_TERMINAL_PTY_CONSOLE_FIXTURE_H_
