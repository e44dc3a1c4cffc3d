// Reports of failed programs: the "at" lines with the source line and caret,
// and the calls in between, for programs really read, parsed and run.
#include "cli/tool/error_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tool/program_line.h"
#include "interpreter/provider.h"
#include "interpreter/run_file.h"
#include "parser/parser.h"
#include "scope/varsscope.h"
#include "util/logging/memory_logger.h"

namespace ovra::cli::tool {
namespace {

// Files in a scratch folder, which is also the code root of the imports.
class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name must be a writable array, because mkdtemp replaces the six X characters in place
    // with the name of the folder it creates.
    char tmpl[] = "/tmp/ovra_error_report_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ctx_.dir = dir_;
    ctx_.logger = util::logging::NewMemoryLogger(100);
    // The locator has the scratch folder as its root, so an import of "lib/m.ovra" in a test
    // program finds the file that Write put under lib/.
    ctx_.locator = std::make_shared<util::FileImportLocator>(dir_);
    ctx_.provider = interpreter::NewOVRARuntimeProvider("OVRA console", ctx_.locator, ctx_.logger);
    // Held by the fixture as well as by the context, so that TearDown can still reach it once the
    // program has run.
    global_ = scope::NewScope("GlobalScope");
    ctx_.global = global_;
  }
  void TearDown() override {
    global_->ReleaseChildren();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Missing parent folders are created first, which lets a name such as "lib/m.ovra" work. The
  // stream is a temporary, so the file is flushed and closed at the end of that statement, before
  // a program can be run from it. Writing a name again replaces the old text.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  // Runs `words` as "run" does and returns the error it ended with.
  Error Run(std::vector<std::string> words) {
    // The first word must be present and relative to the scratch folder. The list is taken by
    // value, so the caller's words stay as they were; the words after the first go through
    // unchanged.
    words[0] = dir_ + "/" + words[0];
    return RunProgramWords(ctx_, words);
  }
  // `text` with every "{dir}" replaced by the scratch folder.
  std::string InDir(std::string text) const {
    // The search resumes at the start of the inserted path. It still ends, because the folder name
    // made from the template contains no "{dir}".
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
      text.replace(at, 5, dir_);
    }
    return text;
  }

  std::string dir_;
  std::shared_ptr<scope::varsScope> global_;
  ToolContext ctx_;
};

// A program with its modules and the location lines expected for it. The name appears in failure
// messages only.
struct ReportCase {
  const char* name;
  // Each case needs the key "main.ovra", because the test runs that name wherever the map sorts
  // it. The other entries are modules for it to import.
  std::map<std::string, std::string> files;  // the first one ("main.ovra") is run
  // The column in "file:line:column" counts bytes from 1, while the caret counts characters. In
  // the tab case the operand s is the 18th character, but the two letters before it take two bytes
  // each, so the report says 20. The caret line repeats the tab and adds 16 spaces.
  std::string want;                          // the location lines, {dir} for the folder
};

// As a fixture with a parameter it goes through SetUp and TearDown for every case, so no case sees
// the files or the global scope of another.
class ReportTest : public ProgramFiles, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, PointsAtTheCode) {
  const ReportCase& c = GetParam();
  // The modules must be on disk before the run, since imports are resolved while the program is
  // handled.
  for (const auto& [name, text] : c.files) Write(name, text);
  Error err = Run({"main.ovra"});
  // Fatal on purpose: the checks below call Text() on the error.
  ASSERT_TRUE(err) << c.name;
  EXPECT_EQ(ErrorLocationLines(err), InDir(c.want)) << c.name << "\n" << err->Text();
  // The report's first line is the error text as the console shows it.
  EXPECT_EQ(ErrorReport(err), "Error: " + err->Text() + "\n" + InDir(c.want));
}

// The cut line shows 60 characters before the column and 60 from it on. Column 209 is 6 for "x :=
// [", 200 ones, a comma and a blank, then the quote. The window therefore starts with 58 ones and
// ends with 51 twos, and the caret follows 63 spaces: 3 for the dots and 60 for the text. Input
// that ends too early is reported one past the last character, so "x := 1 +" with 8 characters
// gives column 9.
const ReportCase kReportCases[] = {
    {"operand error at top level",
     {{"main.ovra", "x := 1\ny := x + \"a\"\n"}},
     "  at {dir}/main.ovra:2:10\n"
     "    y := x + \"a\"\n"
     "             ^\n"},
    {"caret keeps tabs and counts a character of several bytes once",
     {{"main.ovra", "if true {\n\ts := \"\xC3\xA4\xC3\xB6\"; t := s * 2\n}\n"}},
     "  at {dir}/main.ovra:2:20\n"
     "    \ts := \"\xC3\xA4\xC3\xB6\"; t := s * 2\n"
     "    \t                ^\n"},
    {"control characters in the line cannot reach the terminal",
     {{"main.ovra", "x := \"\x1b[2J\" * 2\n"}},
     "  at {dir}/main.ovra:1:6\n"
     "    x := \"?[2J\" * 2\n"
     "         ^\n"},
    {"a long line is cut to a window around the column",
     {{"main.ovra",
       "x := [" + std::string(200, '1') + ", \"a\" * 2, " + std::string(200, '2') + "]\n"}},
     "  at {dir}/main.ovra:1:209\n"
     "    ..." +
         std::string(58, '1') + ", \"a\" * 2, " + std::string(51, '2') +
         "...\n"
         "    " +
         std::string(63, ' ') + "^\n"},
    {"wrapped calls, innermost first",
     {{"main.ovra",
       "func inner(v) { v * \"x\" }\n"
       "func outer(v) {\n"
       "  return inner(v)\n"
       "}\n"
       "outer(1)\n"}},
     "  at {dir}/main.ovra:1:21\n"
     "    func inner(v) { v * \"x\" }\n"
     "                        ^\n"
     "  called from {dir}/main.ovra:3:10\n"
     "  called from {dir}/main.ovra:5:1\n"},
    {"failure inside a module function names the module",
     {{"main.ovra", "import \"lib/m.ovra\" as m\n\nm.f([1, null])\n"},
      {"lib/m.ovra", "func f(xs) {\n  for x in xs { y := x + 1 }\n}\n"}},
     "  at {dir}/lib/m.ovra:2:22\n"
     "      for x in xs { y := x + 1 }\n"
     "                         ^\n"
     "  called from {dir}/main.ovra:3:3\n"},
    {"raised error keeps its place and lists the calls it left",
     {{"main.ovra", "func check(v) {\n  raise(\"Bad\", v)\n}\nfunc run() { check(3) }\nrun()\n"}},
     "  at {dir}/main.ovra:2:3\n"
     "      raise(\"Bad\", v)\n"
     "      ^\n"
     "  called from {dir}/main.ovra:4:14\n"
     "  called from {dir}/main.ovra:5:1\n"},
    {"raise at the top level has no calls",
     {{"main.ovra", "raise(\"Stop\")\n"}},
     "  at {dir}/main.ovra:1:1\n"
     "    raise(\"Stop\")\n"
     "    ^\n"},
    {"return outside a function",
     {{"main.ovra", "x := 1\nreturn x\n"}},
     "  at {dir}/main.ovra:2:1\n"
     "    return x\n"
     "    ^\n"},
    {"parse error",
     {{"main.ovra", "x := 1\ny := )\n"}},
     "  at {dir}/main.ovra:2:6\n"
     "    y := )\n"
     "         ^\n"},
    {"input ending after line ends points after the last character",
     {{"main.ovra", "x := [1, 2\n\n   \n"}},
     "  at {dir}/main.ovra:1:11\n"
     "    x := [1, 2\n"
     "              ^\n"},
    {"input ending without any token left",
     {{"main.ovra", "x := 1 +"}},
     "  at {dir}/main.ovra:1:9\n"
     "    x := 1 +\n"
     "            ^\n"},
    {"empty program has no line to show", {{"main.ovra", ""}}, "  at {dir}/main.ovra:1:1\n"},
    {"module that is not there",
     {{"main.ovra", "x := 1\nimport \"lib/none.ovra\" as n\n"}},
     "  at {dir}/main.ovra:2:1\n"
     "    import \"lib/none.ovra\" as n\n"
     "    ^\n"},
    {"broken module imported by a function",
     {{"main.ovra", "func load() {\n  import \"bad.ovra\" as b\n}\nload()\n"},
      {"bad.ovra", "a := 1\nb := (\n"}},
     "  at {dir}/bad.ovra:2:7\n"
     "    b := (\n"
     "          ^\n"
     "  called from {dir}/main.ovra:4:1\n"},
};

// Every element of the array becomes a test of its own, so a new case needs no other change. The
// tests are numbered by position.
INSTANTIATE_TEST_SUITE_P(Programs, ReportTest, ::testing::ValuesIn(kReportCases));

// Two shapes of endless recursion: a function that calls itself gives the same call line again and
// again, while two that call each other give alternating lines.
TEST_F(ProgramFiles, RunawayRecursionFoldsRepeatedCallsAndStopsAtTheLimit) {
  Write("main.ovra", "func f(n) {\n  f(n + 1)\n}\nf(0)\n");
  Error err = Run({"main.ovra"});
  ASSERT_TRUE(err);
  std::string lines = ErrorLocationLines(err);
  // One line for the recursive call however deep it went, one for the first.
  EXPECT_NE(lines.find(InDir("  called from {dir}/main.ovra:2:3 (")), std::string::npos) << lines;
  // The outermost call comes last, after the folded ones, so folding must not swallow it.
  EXPECT_TRUE(lines.ends_with(InDir("  called from {dir}/main.ovra:4:1\n"))) << lines;

  // The calls now alternate between 2:3 and 5:3, so no two neighbours are equal and nothing folds.
  // The list grows until the limit cuts it.
  Write("main.ovra", "func a(n) {\n  b(n)\n}\nfunc b(n) {\n  a(n)\n}\na(0)\n");
  err = Run({"main.ovra"});
  ASSERT_TRUE(err);
  lines = ErrorLocationLines(err);
  std::istringstream in(lines);
  std::vector<std::string> got;
  // The newline at the end of the report gives no extra empty entry here, so the size is the exact
  // number of lines.
  for (std::string l; std::getline(in, l);) got.push_back(l);
  // "at", source and caret, the limit of call lines, and the rest counted.
  ASSERT_EQ(got.size(), 3u + kMaxReportedCalls + 1) << lines;
  // Just the two ends of this line are checked, because the number between them depends on how
  // deep the recursion got.
  EXPECT_TRUE(got.back().starts_with("  ... ")) << got.back();
  EXPECT_TRUE(got.back().ends_with(" more calls")) << got.back();
}

TEST_F(ProgramFiles, NothingToPointAt) {
  // A file that is not there has no place in any code.
  Error missing = Run({"missing.ovra"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(ErrorLocationLines(missing), "");
  EXPECT_EQ(ErrorReport(missing), "Error: " + missing->Text() + "\n");
  // Code typed at the console was not read from a file.
  parser::ParseResult parsed =
      parser::ParseWithRuntime(kConsoleSourceName, "x := )", ctx_.provider.get());
  // The same mistake in a file gets its "at" lines in the parse error case above. Here the source
  // name alone makes the difference.
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(ErrorLocationLines(parsed.error), "");
  // A null error is allowed and gives no lines.
  EXPECT_EQ(ErrorLocationLines(nullptr), "");
}

TEST_F(ProgramFiles, WordsAfterTheProgramGoToIt) {
  Write("main.ovra", "x := 1\n");
  // Options after the program name are not interpreted: -dir reaches the program as a plain word,
  // and "b c" stays one word.
  EXPECT_FALSE(Run({"main.ovra", "a", "-dir", "b c"}));
  EXPECT_EQ(ctx_.provider->ScriptArgs, (std::vector<std::string>{"a", "-dir", "b c"}));
  // The second run uses the same provider, so this shows that the arguments are replaced, not
  // added to.
  EXPECT_FALSE(Run({"main.ovra"}));
  EXPECT_TRUE(ctx_.provider->ScriptArgs.empty());
}

}  // namespace
}  // namespace ovra::cli::tool
