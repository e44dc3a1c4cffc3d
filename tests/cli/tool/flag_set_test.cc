/*
 * Feeds word lists to a FlagSet and checks the values, the remaining words and the text it prints.
 * Options have to be defined before Parse, which reads from the left and stops at the first plain
 * word, at a double dash or at the first error. An error is both returned and written to the
 * output given to the constructor, followed by a call of the usage printer. Each check builds its
 * own FlagSet and StringWriter, so no parsed state passes from one case to the next.
 */
#include "cli/tool/flag_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra::cli::tool {
namespace {

using common::fileutil::StringWriter;

// What one Parse call must leave behind, including after an error: options read before the bad one
// keep their values, and wantRest holds the words after it.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  const char* wantError;  // empty for none
  std::vector<std::string> wantRest;
  const char* wantDir;
  bool wantHelp;
};

TEST(FlagSetTest, Parse) {
  // A value is split off at the first equals sign, so "-dir=/x=y" gives "/x=y". A string option
  // takes the next word even if it starts with a dash, but a bool takes a value only after an
  // equals sign. When an option is repeated the last one counts: "-help=true" and then "-help=0"
  // ends as false.
  const ParseCase cases[] = {
      {"empty", {}, "", {}, "/def", false},
      {"value as next word", {"-dir", "/x", "file"}, "", {"file"}, "/x", false},
      {"value after equals", {"-dir=/x=y", "file"}, "", {"file"}, "/x=y", false},
      {"empty value after equals", {"-dir="}, "", {}, "", false},
      {"double dash", {"--dir", "/x"}, "", {}, "/x", false},
      {"bool", {"-help"}, "", {}, "/def", true},
      {"bool explicit", {"-help=true", "-help=0"}, "", {}, "/def", false},
      {"bool does not take next word", {"-help", "false"}, "", {"false"}, "/def", true},
      {"stops at first plain word", {"a", "-help"}, "", {"a", "-help"}, "/def", false},
      {"lone dash is a word", {"-", "-help"}, "", {"-", "-help"}, "/def", false},
      {"double dash ends options", {"--", "-help"}, "", {"-help"}, "/def", false},
      {"undefined", {"-x", "rest"}, "flag provided but not defined: -x", {"rest"}, "/def", false},
      {"undefined with value", {"-x=1"}, "flag provided but not defined: -x", {}, "/def", false},
      {"missing argument", {"-help", "-dir"}, "flag needs an argument: -dir", {}, "/def", true},
      {"bad bool",
       {"-help=maybe", "w"},
       "invalid value \"maybe\" for flag -help: not a boolean",
       {"w"},
       "/def",
       false},
      {"bad syntax", {"-=x"}, "bad flag syntax: -=x", {}, "/def", false},
      {"value looks like option", {"-dir", "-help"}, "", {}, "-help", false},
  };
  for (const ParseCase& c : cases) {
    StringWriter out;
    FlagSet fs("prog", out);
    fs.DefineString("dir", "/def", "Root");
    fs.DefineBool("help", false, "Help");
    int usageCalls = 0;
    // This printer counts and writes nothing, so the output below can be compared with the error
    // line alone.
    fs.SetUsage([&usageCalls] { usageCalls++; });
    Error err = fs.Parse(c.args);
    EXPECT_EQ(ErrorText(err), c.wantError) << c.name;
    // Tests the first character, so the empty string stands for a case without error.
    if (*c.wantError) {
      EXPECT_EQ(out.Contents(), std::string(c.wantError) + "\n") << c.name;
      EXPECT_EQ(usageCalls, 1) << c.name;
    } else {
      EXPECT_EQ(out.Contents(), "") << c.name;
      EXPECT_EQ(usageCalls, 0) << c.name;
    }
    EXPECT_EQ(fs.Args(), c.wantRest) << c.name;
    EXPECT_EQ(fs.GetString("dir"), c.wantDir) << c.name;
    EXPECT_EQ(fs.GetBool("help"), c.wantHelp) << c.name;
  }
}

// Whether an option was given, which a default cannot tell: "run" takes its
// code root from the script unless -dir was given, even with the default.
TEST(FlagSetTest, IsSetTellsGivenFromDefault) {
  // The last two cases give -dir too late to count: parsing has already stopped at the plain word
  // "file", or at the undefined -x.
  const struct {
    std::vector<std::string> args;
    bool wantDirSet;
  } cases[] = {
      {{}, false},
      {{"-dir", "/def"}, true},
      {{"-dir="}, true},
      {{"-help", "file"}, false},
      {{"file", "-dir", "/x"}, false},
      {{"-x", "-dir", "/x"}, false},
  };
  for (const auto& c : cases) {
    StringWriter out;
    FlagSet fs("prog", out);
    fs.DefineString("dir", "/def", "Root");
    fs.DefineBool("help", false, "Help");
    fs.SetUsage([] {});
    (void)fs.Parse(c.args);
    EXPECT_EQ(fs.IsSet("dir"), c.wantDirSet) << ::testing::PrintToString(c.args);
  }
  StringWriter out;
  FlagSet fs("prog", out);
  fs.DefineString("dir", "/def", "Root");
  // The option has to be seen as given first, or the check after the second definition would prove
  // nothing.
  ASSERT_FALSE(fs.Parse({"-dir", "/x"}));
  fs.DefineString("dir", "/def", "Root");
  EXPECT_FALSE(fs.IsSet("dir")) << "defining an option again starts it over";
}

// There is no built-in -help: it is an error like any unknown option. The shared output also shows
// the order, with the error line before the usage text.
TEST(FlagSetTest, NoOptionsDefinedRejectsAnyOption) {
  StringWriter out;
  FlagSet fs("prog", out);
  fs.SetUsage([&out] { out.Write("<usage>\n"); });
  Error err = fs.Parse({"-help", "console"});
  EXPECT_EQ(ErrorText(err), "flag provided but not defined: -help");
  EXPECT_EQ(out.Contents(), "flag provided but not defined: -help\n<usage>\n");
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"console"});
}

TEST(FlagSetTest, PrintDefaultsInNameOrder) {
  StringWriter out;
  FlagSet fs("prog", out);
  fs.DefineString("zeta", "", "Last one");
  fs.DefineString("alpha", "a \"q\"", "First one");
  fs.DefineBool("mid", false, "Middle");
  fs.DefineBool("on", true, "Default on");
  fs.PrintDefaults();
  // Sorted by name, not by order of definition. A default is shown unless it is empty or false,
  // and quotes inside a text default are escaped. Bool options have no type word after the name.
  EXPECT_EQ(out.Contents(),
            "  -alpha string\n"
            "    \tFirst one (default \"a \\\"q\\\"\")\n"
            "  -mid\n"
            "    \tMiddle\n"
            "  -on\n"
            "    \tDefault on (default true)\n"
            "  -zeta string\n"
            "    \tLast one\n");
}

TEST(FlagSetTest, WithoutUsagePrinterListsOptions) {
  StringWriter out;
  FlagSet fs("prog", out);
  fs.DefineBool("help", false, "Help");
  (void)fs.Parse({"-nope"});
  // With no printer set, the FlagSet writes a heading with its own name and then the same list
  // that PrintDefaults gives.
  EXPECT_EQ(out.Contents(),
            "flag provided but not defined: -nope\n"
            "Usage of prog:\n"
            "  -help\n"
            "    \tHelp\n");
}

TEST(FlagSetTest, InitForgetsOptionsAndWords) {
  StringWriter out;
  FlagSet fs("prog", out);
  fs.DefineBool("help", false, "Help");
  (void)fs.Parse({"w"});
  // Before this call "help" is defined and "w" is a remaining word, so the checks below see both
  // of them cleared.
  fs.Init("other");
  EXPECT_EQ(fs.Name(), "other");
  EXPECT_TRUE(fs.Args().empty());
  EXPECT_EQ(ErrorText(fs.Parse({"-help"})), "flag provided but not defined: -help");
}

}  // namespace
}  // namespace ovra::cli::tool
