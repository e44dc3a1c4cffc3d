// The console in raw mode with a scripted keyboard: continuation lines,
// Ctrl+C, console commands, completion, and where the history goes.
#include "cli/tool/console_interactive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/tool/console.h"
#include "cli/tool/console_complete.h"
#include "common/termutil/getch/key_table.h"
#include "interpreter/provider.h"
#include "parser/parser.h"
#include "scope/varsscope.h"

namespace ovra::cli::tool {
namespace {

using common::fileutil::StringWriter;
namespace termutil = common::termutil;
namespace getch = common::termutil::getch;

// Sets environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // A nullopt value unsets the variable, which is not the same as setting it to "". The old value
  // is copied into saved_ before apply runs, because the pointer from getenv may no longer be
  // valid once the environment changes.
  void Set(const char* name, std::optional<std::string> value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
  }
  ~EnvGuard() {
    // Restoring backwards matters when one name was set twice: the value saved first is applied
    // last, so the state from before the guard wins.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

ToolContext NewContext() {
  ToolContext ctx;
  ctx.provider = interpreter::NewOVRARuntimeProvider("OVRA console", nullptr, nullptr);
  ctx.global = scope::NewScope("GlobalScope");
  return ctx;
}

// What one console run leaves behind: all text written to the terminal, and the error RunConsole
// returned, which is null when the console was ended by an exit line, Ctrl+D or a double Ctrl+C.
struct Session {
  std::string out;
  Error err;
};

// Runs the console over a raw-mode terminal that reads `reads` (the bytes
// of one terminal read each) and then reports a read error.
Session RunRaw(const std::vector<std::string>& reads, ToolContext ctx = NewContext()) {
  EnvGuard env;
  // An empty value turns history saving off, so a test run never touches the history file of
  // whoever runs it.
  env.Set("OVRA_HISTORY", "");
  std::deque<std::string> keys(reads.begin(), reads.end());
  StringWriter out;
  termutil::TerminalHooks h;
  h.getchStart = [] { return Error(); };
  // Each call hands over one scripted read, decoded with the xterm key table. Once the script is
  // empty it returns an error, so a console that should have ended but kept reading shows up as a
  // non-null Session::err instead of hanging.
  h.getchGetch = [&keys] {
    if (keys.empty()) return getch::KeyEventResult{{}, NewError("keys ended")};
    std::string bytes = std::move(keys.front());
    keys.pop_front();
    return getch::DecodeKeyEvent(bytes, *getch::DetectTerminal("xterm").keys);
  };
  h.getchStop = [] {};
  std::shared_ptr<termutil::ConsoleLineTerminal> term =
      termutil::NewConsoleLineTerminal(out, std::move(h));
  (void)term->StartTerm();
  // The terminal is started before it is prepared, and the console must run on the terminal
  // returned here, not on the one passed in.
  term = PrepareConsoleTerminal(ctx, term, out);
  Session s;
  s.err = RunConsole(ctx, *term, out);
  s.out = out.Contents();
  if (auto* g = dynamic_cast<scope::varsScope*>(ctx.global.get())) g->ReleaseChildren();
  return s;
}

// One read per character, then Enter.
std::vector<std::string> Typed(std::initializer_list<std::string_view> lines) {
  std::vector<std::string> reads;
  for (std::string_view line : lines) {
    for (char c : line) reads.emplace_back(1, c);
    reads.emplace_back("\r");
  }
  return reads;
}

bool contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// IsIncompleteInput judges the text together with the error the parser gave for it. A complete
// program such as "1 + 1" has to yield false as well, or the console would go on asking for lines.
// The cases with a line break check that the open part may lie after the first line.
TEST(IncompleteInputTest, OnlyTextThatMoreTextCanCompleteContinues) {
  struct Case {
    const char* text;
    bool incomplete;
  };
  const Case cases[] = {
      {"func f(a) {", true},
      {"[1,", true},
      {"(1 +", true},
      {"f(\n2,", true},
      {"/* note", true},
      {"s := r\"ab", true},
      {"s := r'ab", true},
      {"x := 1\ny := r\"a", true},
      {"1 + 1", false},      // complete
      {"1 )", false},        // a token left over
      {"s := \"ab", false},  // a plain string cannot hold a line end
      {"x := 1\ny := \"a", false},
      {"@sym", false},  // not a program at all
      {"func f() { 1 }\n}", false},
  };
  for (const Case& c : cases) {
    parser::ParseResult p = parser::Parse(kConsoleSourceName, c.text);
    EXPECT_EQ(IsIncompleteInput(c.text, p.error), c.incomplete)
        << c.text << ": " << ErrorText(p.error);
  }
}

// For OVRA_HISTORY, unset and empty differ: unset falls back to HOME, empty means no file. For
// HOME both lead to an empty path. A slash at the end of HOME is not doubled.
TEST(HistoryFilePathTest, NamedFileOrHomeOrNothing) {
  struct Case {
    std::optional<std::string> ovraHistory;
    std::optional<std::string> home;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, "/home/u", "/home/u/.ovra_history"},
      {std::nullopt, "/home/u/", "/home/u/.ovra_history"},
      {"/tmp/h", "/home/u", "/tmp/h"},
      {"", "/home/u", ""},  // saving turned off
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    // Created inside the loop, so the variables are put back before the next case saves and sets
    // them.
    EnvGuard env;
    env.Set("OVRA_HISTORY", c.ovraHistory);
    env.Set("HOME", c.home);
    EXPECT_EQ(HistoryFilePath(), c.want)
        << c.ovraHistory.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(CompletionTest, CandidatesComeFromGlobalsInbuiltsAndLibrary) {
  ToolContext ctx = NewContext();
  ASSERT_EQ(ctx.global->SetValue("zqa", Value::Number(1)), nullptr);
  ASSERT_EQ(ctx.global->SetValue("zqb", Value::Number(2)), nullptr);
  // Shares the prefix "len" with the inbuilt len, so one lookup has to merge names from two
  // sources into a single sorted list.
  ASSERT_EQ(ctx.global->SetValue("lenient", Value::Number(3)), nullptr);
  using Names = std::vector<std::string>;
  EXPECT_EQ(CompletionCandidates(ctx, "zq"), (Names{"zqa", "zqb"}));
  EXPECT_EQ(CompletionCandidates(ctx, "zqb"), (Names{"zqb"}));
  EXPECT_EQ(CompletionCandidates(ctx, "len"), (Names{"len", "lenient"}));
  EXPECT_EQ(CompletionCandidates(ctx, "rang"), (Names{"range"}));
  EXPECT_EQ(CompletionCandidates(ctx, "zz"), Names{});
  // An empty prefix offers nothing rather than every known name.
  EXPECT_EQ(CompletionCandidates(ctx, ""), Names{});
  // Other names may start with "mat" too, so this looks for one entry instead of comparing the
  // whole list.
  Names packages = CompletionCandidates(ctx, "mat");
  EXPECT_NE(std::find(packages.begin(), packages.end(), "math"), packages.end());
  Names members = CompletionCandidates(ctx, "math.");
  EXPECT_NE(std::find(members.begin(), members.end(), "math.Pi"), members.end());
  // Members come back with their package prefix, since a candidate stands for the whole word
  // before the cursor and not just the part after the dot.
  for (const std::string& m : members) EXPECT_TRUE(m.starts_with("math.")) << m;
  EXPECT_EQ(CompletionCandidates(ctx, "math.Pi"), (Names{"math.Pi"}));
  EXPECT_EQ(CompletionCandidates(ctx, "nosuchpackage."), Names{});
  EXPECT_EQ(CompletionCandidates(ctx, "zqa."), Names{}) << "a variable is no package";
}

// One handler and one output are used throughout, so the checks depend on their order: the output
// must still be empty after the first Tab on several matches, and holds exactly one list after the
// second.
TEST(CompletionTest, TabExtendsReplacesAndLists) {
  ToolContext ctx = NewContext();
  ASSERT_EQ(ctx.global->SetValue("zqa1", Value::Number(1)), nullptr);
  ASSERT_EQ(ctx.global->SetValue("zqa2", Value::Number(2)), nullptr);
  StringWriter out;
  termutil::KeyHandler tab = NewCompletionHandler(ctx, out);
  getch::KeyEvent tabKey = getch::DecodeKeyEvent("\t", *getch::DetectTerminal("xterm").keys).event;
  getch::KeyEvent other = getch::DecodeKeyEvent("x", *getch::DetectTerminal("xterm").keys).event;

  // Completed in the middle of a line: the text after the cursor stays.
  termutil::KeyHandlerResult r = tab(tabKey, U"1 + ran + 2", 7);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.replacement, U"1 + range + 2");
  // The cursor stood at 7, right after "ran". The word grew by two characters to "range", so it
  // moves to 9 and stays at the end of the word.
  EXPECT_EQ(r.cursor, 9u);

  // Several: the first Tab extends to the shared part, the second lists.
  r = tab(tabKey, U"zq", 2);
  // zqa1 and zqa2 share "zqa", one character more than was typed, so the line is extended and
  // nothing is printed yet.
  EXPECT_EQ(r.replacement, U"zqa");
  EXPECT_EQ(out.Contents(), "");
  r = tab(tabKey, U"zqa", 3);
  EXPECT_TRUE(r.handled);
  // "zqa" is already all the candidates share. The key still counts as handled, but the line is
  // left alone and the list is printed below it.
  EXPECT_FALSE(r.replacement.has_value());
  EXPECT_EQ(out.Contents(), "\nzqa1  zqa2\n");

  // Other keys are not the handler's; nothing to complete is not handled.
  EXPECT_FALSE(tab(other, U"zq", 2).handled);
  EXPECT_FALSE(tab(tabKey, U"1 + ", 4).handled);
  EXPECT_FALSE(tab(tabKey, U"nomatch", 7).handled);
  // A pasted tab is text.
  getch::KeyEvent pastedTab =
      getch::DecodeKeyEvent("\tzq", *getch::DetectTerminal("xterm").keys).event;
  // The read starts with a tab but carries more text, so it must not trigger completion although
  // "zq" has matches.
  EXPECT_FALSE(tab(pastedTab, U"zq", 2).handled);
}

TEST(InteractiveConsoleTest, TextOverSeveralLinesIsOneProgram) {
  Session s = RunRaw(Typed({"func f(a) {", "a * 2", "}", "f(4)", "q"}));
  EXPECT_EQ(s.err, nullptr);
  EXPECT_TRUE(contains(s.out, "\r...a * 2\n")) << s.out;
  EXPECT_TRUE(contains(s.out, "\r...}\novra.function: f (Line 1, Pos 1)\n")) << s.out;
  EXPECT_TRUE(contains(s.out, ">>>f(4)\n8\n")) << s.out;
}

// Between the brackets, q is read as a name and becomes the list's one element, so len gives 1.
// Only at the main prompt does a word like bye end the console.
TEST(InteractiveConsoleTest, ExitWordsInsideATextAreText) {
  Session s = RunRaw(Typed({"x := [", "q", "]", "len(x)", "bye"}));
  EXPECT_EQ(s.err, nullptr);
  EXPECT_TRUE(contains(s.out, ">>>len(x)\n1\n")) << s.out;
}

// Ctrl+D is the last key and no Enter follows. A null error proves that it ended the console, as
// running out of keys would return one.
TEST(InteractiveConsoleTest, CtrlDEndsTheConsoleAlsoInsideAText) {
  std::vector<std::string> keys = Typed({"[1,"});
  keys.push_back("\x04");
  Session s = RunRaw(keys);
  EXPECT_EQ(s.err, nullptr);
}

TEST(InteractiveConsoleTest, BlankLinesOnlyPromptAgain) {
  Session s = RunRaw(Typed({"", "   ", "1+1", "q"}));
  EXPECT_EQ(s.err, nullptr);
  EXPECT_FALSE(contains(s.out, "Parse error")) << s.out;
  EXPECT_TRUE(contains(s.out, "2\n")) << s.out;
}

// Neither line can be completed by more text, so the continuation prompt must not appear anywhere
// in the output.
TEST(InteractiveConsoleTest, RealSyntaxErrorIsReportedAtOnce) {
  Session s = RunRaw(Typed({"1 )", "s := \"open", "q"}));
  EXPECT_EQ(s.err, nullptr);
  EXPECT_TRUE(contains(s.out, "Unexpected end (extra token")) << s.out;
  EXPECT_TRUE(contains(s.out, "unclosed quotes")) << s.out;
  EXPECT_FALSE(contains(s.out, "...")) << s.out;
}

TEST(InteractiveConsoleTest, CtrlCTwiceInARowEndsTheConsole) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool endsAfterKeys;  // ends like an exit line before the keys run out
  };
  // The presses count as a pair only if no line is read between them. In the second case the first
  // press drops the typed "1" and the next one ends the console; in the last two, entering a
  // number starts the count afresh.
  const Case cases[] = {
      {"twice on the prompt", {"\x03", "\x03"}, true},
      {"once on a line, once on the next", {"1", "\x03", "\x03"}, true},
      {"once in a text", {"[", "\r", "\x03", "3", "\r", "\x03"}, false},
      {"a line read in between", {"\x03", "5", "\r", "\x03"}, false},
  };
  for (const Case& c : cases) {
    Session s = RunRaw(c.keys);
    if (c.endsAfterKeys) {
      EXPECT_EQ(s.err, nullptr) << c.name;
    } else {
      EXPECT_NE(s.err, nullptr) << c.name << ": the keys ran out first";
    }
  }
  // Had the "[" survived Ctrl+C, "3" would have continued the list and q would have been text.
  // Instead 3 is evaluated alone and q exits.
  Session s = RunRaw({"[", "\r", "\x03", "3", "\r", "q", "\r"});
  EXPECT_TRUE(contains(s.out, ">>>3\n3\n")) << "the partial text was dropped: " << s.out;
}

TEST(InteractiveConsoleTest, ConsoleCommandsWorkAsInPlainMode) {
  Session s = RunRaw(Typed({"@syms a b", "?", "q"}));
  EXPECT_EQ(s.err, nullptr);
  EXPECT_TRUE(contains(s.out, "syms:[a b]")) << s.out;
  EXPECT_TRUE(contains(s.out, "Console supports all normal OVRA statements")) << s.out;
}

// Six lines arrive in a single read, so what follows each Enter has to be kept for the next line.
// g(5) adds the global a, giving 5 + 2 = 7.
TEST(InteractiveConsoleTest, PastedTextRunsLineByLine) {
  Session s = RunRaw({"a := 2\rfunc g(v) {\r  v + a\r}\rg(5)\rq\r"});
  EXPECT_EQ(s.err, nullptr);
  EXPECT_TRUE(contains(s.out, ">>>g(5)\n7\n")) << s.out;
}

TEST(ConsoleTerminalTest, PlainLineModeKeepsNoHistoryFileAndNoCompletion) {
  std::string dir = (std::filesystem::temp_directory_path() / "ovra-tool-XXXXXX").string();
  // mkdtemp writes the final name into dir's own buffer, so the paths built from dir below must
  // come after it.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  EnvGuard env;
  env.Set("OVRA_HISTORY", dir + "/history");
  ToolContext ctx = NewContext();
  StringWriter out;
  termutil::TerminalHooks h;
  // A failing start leaves the terminal in plain line mode, the state this test is about.
  h.getchStart = [] { return NewError("no terminal"); };
  h.getchStop = [] {};
  auto term = termutil::NewConsoleLineTerminal(out, std::move(h));
  (void)term->StartTerm();
  term = PrepareConsoleTerminal(ctx, term, out);
  ASSERT_FALSE(term->IsRawMode());
  EXPECT_TRUE(IsKind(RunConsole(ctx, *term, out), termutil::ErrEndOfInput));
  EXPECT_FALSE(std::filesystem::exists(dir + "/history"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovra::cli::tool
