/*
 * Runs the console in plain line mode, where no raw terminal is available and input is a fixed
 * text, and compares what it prints with the exact expected output. RunSession feeds a TextReader
 * to the terminal, runs the console with a new global scope and returns the output and final
 * error. The tests append an exit line when they want a normal end; without one, the input runs
 * out and the error is ErrEndOfInput.
 */
#include "cli/tool/console.h"

#include <gtest/gtest.h>

#include <string>

#include "common/termutil/line_reader.h"
#include "interpreter/provider.h"
#include "scope/varsscope.h"

namespace ovra::cli::tool {
namespace {

using common::fileutil::StringWriter;
namespace termutil = common::termutil;

// Standard input from a fixed text, all of it available at once.
class TextReader final : public termutil::ByteReader {
 public:
  explicit TextReader(std::string s) : s_(std::move(s)) {}
  // Hands out at most size bytes and moves pos_ on. The end is reported by a separate call with
  // zero bytes: six bytes read four at a time come as 4, then 2, then the end.
  ReadResult Read(char* buf, size_t size) override {
    if (pos_ >= s_.size()) return {0, true, nullptr};
    size_t n = std::min(size, s_.size() - pos_);
    s_.copy(buf, n, pos_);
    pos_ += n;
    return {n, false, nullptr};
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

struct Session {
  std::string out;
  Error err;
};

Session RunSession(const std::string& input) {
  Session s;
  StringWriter out;
  termutil::TerminalHooks h;
  // Refusing raw mode makes the terminal read whole lines from h.stdin.
  h.getchStart = [] { return NewError("no terminal"); };
  h.getchStop = [] {};
  h.stdin = std::make_shared<TextReader>(input);
  auto term = termutil::NewConsoleLineTerminal(out, std::move(h));
  (void)term->StartTerm();
  ToolContext ctx;
  ctx.provider = interpreter::NewOVRARuntimeProvider("OVRA console", nullptr, nullptr);
  ctx.global = scope::NewScope("GlobalScope");
  s.err = RunConsole(ctx, *term, out);
  s.out = out.Contents();
  return s;
}

const std::string kBanner =
    "OVRA 1.0.0\nType 'q' or 'quit' to exit the shell and '?' to get help\n";

TEST(ConsoleTest, ExitLines) {
  struct Case {
    const char* line;
    bool exits;
  };
  const Case cases[] = {
      {"q", true},    {"exit", true},   {"quit", true},      {"bye", true},
      {"\x04", true}, {" q", false},    {"q ", false},       {"Q", false},
      {"", false},    {"exit!", false}, {"\x04\x04", false},
  };
  for (const Case& c : cases) {
    // The match is exact: case, surrounding spaces and repeated characters all count.
    EXPECT_EQ(isExitLine(c.line), c.exits) << c.line;
    Session s = RunSession(std::string(c.line) + "\n");
    if (c.exits) {
      EXPECT_EQ(s.err, nullptr) << c.line;
      EXPECT_EQ(s.out, kBanner + ">>>") << c.line;
    } else {
      EXPECT_TRUE(IsKind(s.err, termutil::ErrEndOfInput)) << c.line;
    }
  }
}

TEST(ConsoleTest, SymsEchoesWordsWithoutLineEnd) {
  struct Case {
    const char* line;
    const char* want;
  };
  // Words are split at single spaces and the first is dropped, so two spaces leave an empty word
  // and print "[ a]". Only the start of the line is matched, hence "@symsx y" gives "[y]".
  const Case cases[] = {
      {"@syms", "syms:[]"},      {"@syms a b", "syms:[a b]"}, {"  @syms a\t", "syms:[a]"},
      {"@syms  a", "syms:[ a]"}, {"@symsx y", "syms:[y]"},
  };
  for (const Case& c : cases) {
    Session s = RunSession(std::string(c.line) + "\nq\n");
    EXPECT_EQ(s.out, kBanner + ">>>" + c.want + ">>>") << c.line;
  }
}

TEST(ConsoleTest, ResetDoesNothingAndProgramLinesAreEvaluated) {
  // " ?" is not the help command and "@sym" is not "@syms": both reach the
  // parser. Variables live on from line to line in the global scope; a null
  // result prints nothing.
  Session s = RunSession("!reset\n ?\nx := 20\nx + 1\n\nq\n");
  const std::string lexErr =
      "Parse error in console input: Lexical error (Cannot parse identifier '?'. Identifies may "
      "only contain [a-zA-Z] and [a-zA-Z0-9] from the second character) (Line:1 Pos:2)\n";
  // Two prompts come before the first error since !reset prints nothing. Here, unlike in raw mode,
  // the blank line reaches the parser and gives "Unexpected end".
  EXPECT_EQ(s.out, kBanner + ">>>>>>" + lexErr + ">>>>>>21\n>>>" +
                       "Parse error in console input: Unexpected end\n>>>");
}

}  // namespace
}  // namespace ovra::cli::tool
