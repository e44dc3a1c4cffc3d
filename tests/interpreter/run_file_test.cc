// Running a source file as the "run" command does.
#include "interpreter/run_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "program_fixture.h"

namespace ovra::interpreter {
namespace {

// Each test has a temporary directory and a program of its own, so neither files nor variables
// carry over between tests.
class RunFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/ovra_run_file_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is used.
    std::ofstream(path) << text;
    return path;
  }
  std::string Run(const std::string& path) {
    Error err = RunFile(program_.erp(), program_.global(), path);
    return err ? err->Text() : "ok";
  }

  std::string dir_;
  testing::Program program_;
};

TEST_F(RunFileTest, RunsTheProgramInTheGivenScope) {
  std::string path =
      Write("prog.ovra", "func twice(v) { v * 2 }\nx := twice(21)\nif x > 1 { y := 1 }\n");
  EXPECT_EQ(Run(path), "ok");
  // The run leaves its variables and functions in the fixture's global scope, where later inputs
  // find them: twice(21) gave 42.
  EXPECT_EQ(program_.Text("x"), "42");
  EXPECT_EQ(program_.Text("twice(2)"), "4");
}

TEST_F(RunFileTest, EachFailureIsReturned) {
  EXPECT_EQ(Run(dir_ + "/missing.ovra"),
            "Could not read file " + dir_ + "/missing.ovra: No such file or directory");
  EXPECT_EQ(Run(dir_), "Could not read file " + dir_ + ": Is a directory");
  std::string bad = Write("bad.ovra", "x := 1\ny := (\n");
  // rfind from position 0 can match only at the start, so the parser's own detail stays open.
  EXPECT_EQ(Run(bad).rfind("Parse error in " + bad + ": ", 0), 0u) << Run(bad);
  std::string fails = Write("fails.ovra", "x := 1\nraise('Stop', 'here')\nx := 2\n");
  EXPECT_EQ(Run(fails), "OVRA error in OVRA console: Stop (here) (Line:2 Pos:1)");
  // What ran before the error stays done.
  EXPECT_EQ(program_.Text("x"), "1");
  // A return or break travels as an error; with no function or loop around it, it reaches the
  // caller of RunFile.
  std::string ret = Write("ret.ovra", "return 3\n");
  EXPECT_EQ(Run(ret),
            "OVRA error in OVRA console: *** return *** (Return value: 3) (Line:1 Pos:1)");
  std::string loop = Write("loop.ovra", "break\n");
  EXPECT_EQ(Run(loop),
            "OVRA error in OVRA console: End of iteration was reached () (Line:1 Pos:1)");
}

}  // namespace
}  // namespace ovra::interpreter
