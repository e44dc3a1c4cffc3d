// Imports through the file locator, with modules written into a temporary
// code root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "interpreter/provider.h"
#include "program_fixture.h"
#include "util/import_locator.h"

namespace ovra::interpreter {
namespace {

using testing::Program;
using testing::RunCases;

// Gives each test a fresh temporary tree and a program whose imports resolve below its root_
// directory. The tree also holds files beside root_, so that attempts to leave the root have real
// targets.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ovra_import_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base_ + "/outside").c_str(), 0700), 0);
    // The module's top scope holds x and f, while hidden belongs to the if block's scope, so
    // len(m) is 2.
    Write("lib1", "x := 1\nfunc f() { return 2 }\nif true { hidden := 3 }\n");
    Write("sub/lib2", "y := 'two'\n");
    // Relies on WriteAt to create the etc directory, which no mkdir above has made.
    Write("etc/hosts", "z := 'below the root'\n");
    Write("calls", "func f() { g() }\nfunc g() { 1 }\nfunc h() { v }\n");
    Write("bad", "x := \n");
    // The assignment succeeds before the raise, so the import fails with the module already partly
    // evaluated.
    Write("fails", "a := 1\nraise('ModErr', 'in module')\n");
    Write("self", "import 'self' as me\n");
    // This file and the sibling below really exist, so an import that escaped the root would
    // succeed instead of failing as a missing file.
    WriteAt(base_ + "/outside/secret", "s := 'secret'\n");
    WriteAt(base_ + "/sibling", "s := 'sibling'\n");
    // A link inside the root that leads out of it.
    ASSERT_EQ(::symlink((base_ + "/outside").c_str(), (root_ + "/out").c_str()), 0);
    // The target is relative to the link's own directory, so it names root_/sub/lib2.
    ASSERT_EQ(::symlink("sub/lib2", (root_ + "/inner").c_str()), 0);
    // Opening a named pipe for reading would wait for a writer for ever.
    ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
    program_ = std::make_unique<Program>(std::make_shared<util::FileImportLocator>(root_));
  }

  void TearDown() override {
    program_.reset();
    // rm removes the symbolic links themselves and does not follow them.
    std::string cmd = "rm -rf '" + base_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  void Write(const std::string& rel, const std::string& text) { WriteAt(root_ + "/" + rel, text); }
  void WriteAt(const std::string& path, const std::string& text) {
    // Every path passed in starts with base_, so a slash is always found. Only the last directory
    // is created: for root_/etc/hosts that is root_/etc. The mkdir result is ignored because the
    // directory often exists already.
    size_t slash = path.rfind('/');
    ::mkdir(path.substr(0, slash).c_str(), 0700);
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before any import reads it.
    std::ofstream(path) << text;
  }

  std::string Text(const std::string& code) { return program_->Text(code); }

  std::string base_;
  std::string root_;
  std::unique_ptr<Program> program_;
};

// The cases share one program, so later ones use the names bound by earlier ones. No directory x
// exists, so 'x/../lib1' works only because the path is simplified before the file is opened.
TEST_F(ImportTest, BindsTheModuleTopLevelVariables) {
  RunCases(*program_, {
                          {"import 'lib1' as m", "<nil>"},
                          // Only variables of the module's own top scope, none of its blocks.
                          {"len(m)", "2"},
                          {"m.x", "1"},
                          {"m.f()", "2"},
                          {"m.hidden", "<nil>"},
                          {"import 'sub/lib2' as n", "<nil>"},
                          {"n.y", "two"},
                          {"import 'x/../lib1' as k", "<nil>"},
                          {"k.x", "1"},
                          // An absolute path is looked for below the root.
                          {"import '/etc/hosts' as h", "<nil>"},
                          {"h.z", "below the root"},
                          // The path is interpolated; a link that stays inside the root is fine.
                          {"name := 'inner'\nimport '{{name}}' as i", "<nil>"},
                          {"i.y", "two"},
                      });
}

TEST_F(ImportTest, ModuleFunctionsRunInTheCallersScope) {
  ASSERT_EQ(Text("import 'calls' as c"), "<nil>");
  // g is defined in the module but the caller's scope has only c, so the lookup fails. The inner
  // position is g's place in the module (column 12), the outer one that of f in the console input
  // (column 3).
  EXPECT_EQ(Text("c.f()"),
            "OVRA error in OVRA console: Runtime error (OVRA error in OVRA console: Unknown "
            "construct (Unknown function: g) (Line:1 Pos:12)) (Line:1 Pos:3)");
  // h finds v in the caller's scope, though the module never defines it.
  EXPECT_EQ(Text("v := 9\nc.h()"), "9");
}

TEST_F(ImportTest, Errors) {
  const struct {
    const char* code;
    std::string want;
  } cases[] = {
      {"import '../sibling' as m", "Import path is outside of code root: ../sibling"},
      {"import 'sub/../../sibling' as m", "Import path is outside of code root: sub/../../sibling"},
      // The lexical check passes, but the link leads out of the root.
      {"import 'out/secret' as m", "Import path is outside of code root: out/secret"},
      {"import 'nofile' as m", "Could not import path nofile: No such file or directory"},
      {"import 'sub' as m", "Could not import path sub: Is a directory"},
      {"import 'pipe' as m", "Could not import path pipe: not a regular file"},
      {"import 'bad' as m", "Parse error in bad: Unexpected end"},
      {"import 'fails' as m", "OVRA error in OVRA console: ModErr (in module) (Line:2 Pos:1)"},
      {"import 'self' as m",
       "OVRA error in OVRA console: Runtime error (Imports nested more than 64 levels deep: self) "
       "(Line:1 Pos:1)"},
  };
  // All cases run in one program and bind the same name, so a binding left behind by one failed
  // import would show up in the checks after it. The text for 'self' is wrapped once, not once per
  // nesting level.
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.code), c.want) << c.code;
    // Nothing is bound when the import fails.
    EXPECT_EQ(Text("m"), "<nil>") << c.code;
  }
}

// Needs no files, so it does without the fixture and passes a null locator to the provider.
TEST(ImportWithoutLocatorTest, IsARuntimeError) {
  auto erp = std::make_shared<OVRARuntimeProvider>("OVRA console", nullptr, nullptr);
  auto global = scope::NewScope("GlobalScope");
  Result r = Evaluate(*erp, *global, "console input", "import 'a' as b");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(),
            "OVRA error in OVRA console: Runtime error (No import locator was specified) (Line:1 "
            "Pos:1)");
}

}  // namespace
}  // namespace ovra::interpreter
