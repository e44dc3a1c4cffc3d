// The interactive console under a pseudo-terminal: Ctrl+C, lines continued
// with "...", pasted text, the history file and Tab completion, typed the way
// a user types them. Every step waits for the console's answer; none relies
// on timing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pty_console_fixture.h"

namespace ovra::terminal_test {
namespace {

// ESC [ A is what xterm sends for the Up key.
constexpr const char* kUp = "\x1b[A";
constexpr const char* kEnter = "\r";
constexpr const char* kTab = "\t";
// Byte 3 becomes SIGINT when the terminal has ISIG set; otherwise the program reads it like any
// other key.
constexpr const char* kCtrlC = "\x03";

// A console started and showing its first prompt.
void startConsole(PtyConsole& c) {
  // A failed ASSERT leaves only this helper, so the calling test carries on after it.
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.WaitFor(">>>")) << c.output();
}

// Types `text` key by key, each waiting for the console's redraw.
void typeText(PtyConsole& c, std::string_view text) {
  // Stopping at the first unanswered key saves waiting the full timeout for each one after it.
  for (char ch : text) ASSERT_TRUE(c.Key(std::string(1, ch))) << "no redraw\n" << c.output();
}

// Types a line and Enter; returns where the output stood before.
size_t typeLine(PtyConsole& c, std::string_view text) {
  // Taken before the first key, so a result that arrives while Enter is still being waited for is
  // not missed. The range therefore also holds the echo of the typed text.
  size_t from = c.output().size();
  typeText(c, text);
  // Enter has to cause a redraw before the line is evaluated, or this wait would time out for a
  // line such as "for true { }". A success here says nothing about the result, which callers wait
  // for separately.
  EXPECT_TRUE(c.Key(kEnter)) << c.output();
  return from;
}

// The line `result` must appear on its own after `from`.
void expectResult(PtyConsole& c, size_t from, const std::string& result) {
  // The line breaks on both sides keep a "5" inside the echoed input or inside "15" from counting
  // as the result.
  EXPECT_TRUE(c.WaitFor("\r\n" + result + "\r\n", from)) << c.output().substr(from);
}

// Output after `from` must show the prompt `prompt` again.
void expectPrompt(PtyConsole& c, size_t from, const std::string& prompt) {
  // The newline tells a fresh prompt from the one that is written again whenever the line being
  // typed is redrawn.
  EXPECT_TRUE(c.WaitFor("\n" + prompt, from)) << c.output().substr(from);
}

// Meant for after the console has ended: while it reads a line in raw mode, ICANON and ECHO are
// off.
void expectSaneTerminal(PtyConsole& c) {
  termios t = c.Attributes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_lflag & ISIG, 0u);
}

// Owns a fresh directory and deletes it with its contents at the end of the scope. An empty path
// means creation failed, which tests have to check before using it.
class TempDir {
 public:
  TempDir() {
    path_ = (std::filesystem::temp_directory_path() / "ovra-pty-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string's own buffer. Clearing the path on
    // failure keeps the destructor from removing a directory this object did not create.
    if (mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A missing file reads as empty text, the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using InteractiveConsoleTest = PtyConsoleTest;

// Had "1+" survived, the next line would be 1+2+3 and print 6.
TEST_F(InteractiveConsoleTest, CtrlCDropsTheLineBeingTyped) {
  typeText(console_, "1+");
  size_t from = console_.output().size();
  ASSERT_TRUE(console_.Key(kCtrlC));
  EXPECT_TRUE(console_.WaitFor("^C\r\n>>>", from)) << console_.output().substr(from);
  from = typeLine(console_, "2+3");
  expectResult(console_, from, "5");  // not 1+2+3
}

TEST_F(InteractiveConsoleTest, CtrlCInterruptsARunningLoopAndKeepsTheGlobals) {
  size_t from = typeLine(console_, "m := 5; for true { }");
  // Key would wait for a cursor request here, but the console is busy evaluating, so the byte is
  // sent without expecting a redraw.
  console_.KeyNoRedraw(kCtrlC);
  EXPECT_TRUE(console_.WaitFor("Evaluation interrupted", from)) << console_.output().substr(from);
  expectPrompt(console_, from, ">>>");
  // Printing 6 proves that m := 5 from the interrupted line is still in the globals.
  from = typeLine(console_, "m + 1");
  expectResult(console_, from, "6");
  // The interrupting Ctrl+C does not count towards leaving: one more at the
  // prompt only drops the line.
  typeText(console_, "7");
  ASSERT_TRUE(console_.Key(kCtrlC));
  // Printing 8 and not 78 shows that the "7" was dropped, and that the console is still running.
  from = typeLine(console_, "8");
  expectResult(console_, from, "8");
}

// The sleep is far longer than the allowed minute, so the test passes only if Ctrl+C cuts it
// short.
TEST_F(InteractiveConsoleTest, CtrlCEndsALongSleepAndTheLineAfterIt) {
  const auto start = std::chrono::steady_clock::now();
  size_t from = typeLine(console_, "time.sleep(120); 40 + 2");
  console_.KeyNoRedraw(kCtrlC);
  EXPECT_TRUE(console_.WaitFor("time.sleep: interrupted", from)) << console_.output().substr(from);
  expectPrompt(console_, from, ">>>");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The typed line contains "40 + 2" but not "42", so finding "42" would mean the statement after
  // the sleep ran.
  EXPECT_EQ(console_.output().find("42", from), std::string::npos) << console_.output();
  // A short sleep that completes shows that the interruption does not carry over into the next
  // line.
  from = typeLine(console_, "time.sleep(0.01); 1 + 1");
  expectResult(console_, from, "2");
}

// The first Ctrl+C still redraws the prompt, while the second ends the console and so is sent
// without waiting. The exit status has to be 0, not the 130 that WaitExit gives for a death by
// SIGINT.
TEST_F(InteractiveConsoleTest, SecondCtrlCAtThePromptEndsTheConsole) {
  ASSERT_TRUE(console_.Key(kCtrlC));
  console_.KeyNoRedraw(kCtrlC);
  EXPECT_EQ(console_.WaitExit(), 0) << console_.output();
  expectSaneTerminal(console_);
}

// An open brace makes the console ask for more with "..."; only the closing one completes the text
// and brings ">>>" back. The call then prints the value of the body's last expression, 2 + 3.
TEST_F(InteractiveConsoleTest, FunctionTypedOverThreeLinesThenCalled) {
  size_t from = typeLine(console_, "func add(a, b) {");
  expectPrompt(console_, from, "...");
  from = typeLine(console_, "  a + b");
  expectPrompt(console_, from, "...");
  from = typeLine(console_, "}");
  expectPrompt(console_, from, ">>>");
  from = typeLine(console_, "add(2, 3)");
  expectResult(console_, from, "5");
}

TEST_F(InteractiveConsoleTest, PositionsCountLinesFromTheFirstLineOfTheText) {
  typeLine(console_, "x := [1,");
  typeLine(console_, "2,");
  // The unknown function stands at the start of the third typed line, hence Line:3 Pos:1, even
  // though each line was entered separately.
  size_t from = typeLine(console_, "nosuchfunction()]");
  EXPECT_TRUE(console_.WaitFor("(Line:3 Pos:1)", from)) << console_.output().substr(from);
  // A real syntax error is reported at once, without continuation.
  from = typeLine(console_, "1 )");
  EXPECT_TRUE(console_.WaitFor("Parse error in console input: Unexpected end (extra token", from))
      << console_.output().substr(from);
  expectPrompt(console_, from, ">>>");
}

// The open quote keeps the text incomplete, and the line break typed inside it becomes part of the
// string, so "s" prints on two lines.
TEST_F(InteractiveConsoleTest, UnterminatedStringContinuesOnTheNextLine) {
  size_t from = typeLine(console_, "s := r\"ab");
  expectPrompt(console_, from, "...");
  typeLine(console_, "cd\"");
  from = typeLine(console_, "s");
  EXPECT_TRUE(console_.WaitFor("\r\nab\r\ncd\r\n", from)) << console_.output().substr(from);
}

TEST_F(InteractiveConsoleTest, CtrlCDropsAPartialText) {
  size_t from = typeLine(console_, "y := (1 +");
  expectPrompt(console_, from, "...");
  // Moved past the "..." prompt so that only output following Ctrl+C can satisfy the next check.
  from = console_.output().size();
  ASSERT_TRUE(console_.Key(kCtrlC));
  expectPrompt(console_, from, ">>>");
  // If "(1 +" were still pending, this line would continue it and no 8 would appear.
  from = typeLine(console_, "2 * 4");
  expectResult(console_, from, "8");
}

TEST_F(InteractiveConsoleTest, PastedLinesRunOneByOneAndEnterTheHistory) {
  size_t from = console_.output().size();
  // All five lines go out in one write. Key returns after the first redraw, so the checks below
  // have to wait for the rest.
  ASSERT_TRUE(console_.Key("a := 4\rfunc twice(v) {\r  v * 2\r}\rtwice(a) + 1\r"));
  // twice(4) + 1 is 9, which needs both the assignment and the function from the earlier pasted
  // lines.
  expectResult(console_, from, "9");
  expectPrompt(console_, from, "...");  // the function went over three lines
  // Up brings back the pasted lines one at a time, newest first.
  const char* history[] = {"twice(a) + 1", "}", "  v * 2", "func twice(v) {", "a := 4"};
  for (const char* line : history) {
    // Reset before each Up, so a line shown earlier cannot satisfy the check for this one.
    from = console_.output().size();
    ASSERT_TRUE(console_.Key(kUp));
    EXPECT_TRUE(console_.WaitFor(std::string(">>>") + line, from))
        << line << "\n"
        << console_.output().substr(from);
  }
}

TEST_F(InteractiveConsoleTest, InterruptingAPastedLineDropsTheLinesAfterIt) {
  size_t from = console_.output().size();
  // The second line is already waiting as input while the loop runs, so the interrupt has to
  // discard it too.
  ASSERT_TRUE(console_.Key("for true { }\r990 + 9\r"));
  console_.KeyNoRedraw(kCtrlC);
  EXPECT_TRUE(console_.WaitFor("Evaluation interrupted", from)) << console_.output().substr(from);
  size_t next = typeLine(console_, "1 + 1");
  expectResult(console_, next, "2");
  // The pasted text holds "990 + 9" but never "999", so that number could come only from
  // evaluating it. The search starts at the paste, not at the later line.
  EXPECT_EQ(console_.output().find("999", from), std::string::npos) << console_.output();
}

TEST_F(InteractiveConsoleTest, TabCompletesASingleCandidate) {
  struct Case {
    const char* typed;  // then Tab
    const char* rest;   // typed after the Tab
    const char* shown;  // the completed line
    const char* result;
  };
  const Case cases[] = {
      {"le", "([1, 2])", ">>>len", "2"},                  // an inbuilt function
      {"mat", ".P", ">>>math", "3.141592653589793"},      // a package, then
      {"math.P", "", ">>>math.Pi", "3.141592653589793"},  // its member
      {"distan", " + 1", ">>>distance", "43"},            // a global variable
  };
  typeLine(console_, "distance := 42");
  for (const Case& c : cases) {
    typeText(console_, c.typed);
    // Set after typing, so the completed line has to come from the redraw that Tab causes.
    size_t from = console_.output().size();
    ASSERT_TRUE(console_.Key(kTab));
    EXPECT_TRUE(console_.WaitFor(c.shown, from)) << c.typed << console_.output().substr(from);
    // "mat" takes two completions: Tab gives "math", then ".P" and Tab give "math.Pi".
    if (std::string_view(c.typed) == "mat") {
      // The package alone is no value: finish the name and complete again.
      typeText(console_, c.rest);
      ASSERT_TRUE(console_.Key(kTab));
      // With empty text this presses just Enter and returns the offset to look for the result
      // from.
      from = typeLine(console_, "");
    } else {
      from = typeLine(console_, c.rest);
    }
    expectResult(console_, from, c.result);
  }
}

// The first Tab can add only the shared "alpha", and the second lists both names. Typing "2" then
// finishes alpha2, so the line gives 1 + 20 = 21, which shows that the listing left the typed text
// intact.
TEST_F(InteractiveConsoleTest, SecondTabListsSeveralCandidatesAndRedraws) {
  typeLine(console_, "alpha1 := 10");
  typeLine(console_, "alpha2 := 20");
  typeText(console_, "1 + alp");
  size_t from = console_.output().size();
  ASSERT_TRUE(console_.Key(kTab));  // extends to what both share
  EXPECT_TRUE(console_.WaitFor(">>>1 + alpha", from)) << console_.output().substr(from);
  from = console_.output().size();
  ASSERT_TRUE(console_.Key(kTab));
  EXPECT_TRUE(console_.WaitFor("\r\nalpha1  alpha2\r\n", from)) << console_.output().substr(from);
  EXPECT_TRUE(console_.WaitFor(">>>1 + alpha", from)) << "redrawn below the list";
  from = typeLine(console_, "2");
  expectResult(console_, from, "21");
}

// OVRA_HISTORY has three states here: no value leaves it unset, an empty one sets it empty, and
// other text names a file in the temporary directory.
struct HistoryCase {
  const char* name;
  // Relative to a temporary directory; HOME points at it.
  std::optional<std::string> ovraHistory;
  std::optional<std::string> savedIn;  // none: nothing is saved
};

// Each case starts two consoles with its own environment, so it does not use the fixture that
// starts one by itself.
class HistoryFileTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryFileTest, LinesOfOneSessionAreRecalledInTheNext) {
  const HistoryCase& hc = GetParam();
  TempDir home;
  ASSERT_FALSE(home.path().empty());
  // OVRA_HISTORY has to stay last, because the next step changes it through env.back(). Without a
  // value it is removed, which undoes the empty setting PtyConsole makes by default.
  PtyConsole::Env env = {{"HOME", home.path()}, {"OVRA_HISTORY", std::nullopt}};
  if (hc.ovraHistory) {
    // An empty name is passed on as it is; joined to the directory it would no longer be empty.
    env.back().second = hc.ovraHistory->empty() ? "" : home.path() + "/" + *hc.ovraHistory;
  }
  {
    // The first console has to end before the file is examined and the second one starts.
    PtyConsole first(OVRA_BINARY, "xterm", env);
    startConsole(first);
    size_t from = typeLine(first, "6 * 7");
    expectResult(first, from, "42");
    typeLine(first, "q");
    ASSERT_EQ(first.WaitExit(), 0);
  }
  if (hc.savedIn) {
    std::string file = home.path() + "/" + *hc.savedIn;
    // The exact match also shows that the closing "q" is not saved and that no line break follows
    // the last entry.
    EXPECT_EQ(readFile(file), "6 * 7");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // What was typed may be private, so only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  } else {
    // HOME points here as well, so a file under the default name would also be noticed.
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "nothing saved";
  }
  PtyConsole second(OVRA_BINARY, "xterm", env);
  startConsole(second);
  size_t from = second.output().size();
  ASSERT_TRUE(second.Key(kUp));
  ASSERT_TRUE(second.Key(kEnter));
  if (hc.savedIn) {
    // The recalled text is "6 * 7", so 42 can come only from running it again.
    expectResult(second, from, "42");
  } else {
    // Nothing to recall: Enter on the empty line only prompts again.
    expectPrompt(second, from, ">>>");
    EXPECT_EQ(second.output().find("42", from), std::string::npos);
  }
  typeLine(second, "q");
  EXPECT_EQ(second.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, HistoryFileTest,
                         ::testing::Values(HistoryCase{"home", std::nullopt, ".ovra_history"},
                                           HistoryCase{"named", "mine", "mine"},
                                           HistoryCase{"empty name turns saving off", "",
                                                       std::nullopt}),
                         [](const ::testing::TestParamInfo<HistoryCase>& p) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "empty name turns saving off" becomes
                           // "empty_name_turns_saving_off".
                           std::string n = p.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// When the history cannot be saved, evaluation, recall with Up within the session and a normal
// exit with status 0 still have to work.
TEST(HistoryFileFailureTest, UnwritableHistoryFileCostsOnlyTheSaving) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string plain = dir.path() + "/plain";
  { std::ofstream f(plain); }
  // Below a regular file nothing can be created, whoever runs the test.
  PtyConsole c(OVRA_BINARY, "xterm", {{"OVRA_HISTORY", plain + "/history"}});
  startConsole(c);
  size_t from = typeLine(c, "2 + 2");
  expectResult(c, from, "4");
  // Moved past the first 4, so the second has to come from the recalled line.
  from = c.output().size();
  ASSERT_TRUE(c.Key(kUp));
  ASSERT_TRUE(c.Key(kEnter));
  expectResult(c, from, "4");
  typeLine(c, "q");
  EXPECT_EQ(c.WaitExit(), 0);
  EXPECT_EQ(readFile(plain), "");
  expectSaneTerminal(c);
}

}  // namespace
}  // namespace ovra::terminal_test
