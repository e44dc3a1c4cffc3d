/*
 * Resolves import paths against a small file tree in a temporary directory and compares file
 * contents or exact error texts, then tests the path clean-up alone. The fixture builds a fresh
 * tree before each test and deletes it afterwards, so tests share no files. Each locator is rooted
 * at that tree.
 */
#include "util/import_locator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace ovra::util {
namespace {

class FileImportLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ovra_import_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/etc").c_str(), 0700), 0);
    Write("lib1", "a := 1");
    Write("sub/lib2", "b := 2");
    Write("etc/hosts", "inside");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "'";
    (void)system(cmd.c_str());
  }
  void Write(const std::string& rel, const std::string& content) {
    std::ofstream(root_ + "/" + rel) << content;
  }
  std::string root_;
};

TEST_F(FileImportLocatorTest, ReadsFilesBelowRoot) {
  FileImportLocator loc(root_);
  // "x/../lib1" resolves although no x exists, and "/etc/hosts" gives the tree's own file, since a
  // leading slash means the root.
  struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"lib1", "a := 1"},        {"sub/lib2", "b := 2"},   {"x/../lib1", "a := 1"},
      {"./sub//lib2", "b := 2"}, {"/etc/hosts", "inside"},
  };
  for (const auto& c : cases) {
    Result r = loc.Resolve(c.path);
    ASSERT_FALSE(r.error) << c.path << ": " << r.error->Text();
    EXPECT_EQ(r.value.AsText(), c.content) << c.path;
  }
}

TEST_F(FileImportLocatorTest, RefusesPathsOutsideRoot) {
  FileImportLocator loc(root_);
  // "sub/../../lib1" goes down one level and up two, so it ends outside; the error quotes it as
  // written.
  for (const char* path : {"../lib1", "sub/../../lib1", "../../../../etc/passwd"}) {
    Result r = loc.Resolve(path);
    ASSERT_TRUE(r.error) << path;
    EXPECT_EQ(r.error->Text(), std::string("Import path is outside of code root: ") + path);
  }
}

TEST_F(FileImportLocatorTest, MissingFileAndDirectory) {
  FileImportLocator loc(root_);
  Result r = loc.Resolve("nothere");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "Could not import path nothere: No such file or directory");
  r = loc.Resolve("sub");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "Could not import path sub: Is a directory");
}

TEST(CleanPath, Normalises) {
  // In "a/../.." the first ".." cancels a and the second stays, while "/.." cannot climb above
  // "/".
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/r/./a//b/../c", "/r/a/c"}, {"a/../..", ".."}, {"/..", "/"}, {"", "."}, {"a/", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ovra::util
