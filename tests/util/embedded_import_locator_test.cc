#include "util/embedded_import_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/fileutil/temp_dir.h"
#include "util/import_locator.h"

namespace ovra::util {
namespace {

using common::fileutil::testing::TempDir;

// The same files once on disk and once in memory: a packed program must
// resolve every import path exactly as the unpacked one does, contents and
// error texts alike.
TEST(EmbeddedImportLocator, ResolvesLikeTheFileLocator) {
  const std::map<std::string, std::string> files = {
      {"lib1", "a := 1"}, {"sub/lib2", "b := 2"}, {"etc/hosts", "inside"}};
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const auto& [path, content] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir.Path(path)).parent_path());
    std::ofstream(dir.Path(path)) << content;
  }
  FileImportLocator on_disk(dir.path());
  EmbeddedImportLocator in_memory(files);

  for (const char* path :
       {"lib1", "sub/lib2", "x/../lib1", "./sub//lib2", "/etc/hosts", "/sub/../lib1", "../lib1",
        "sub/../../lib1", "../../../../etc/passwd", "nothere", "sub/nothere", "sub", "", "su"}) {
    Result want = on_disk.Resolve(path);
    Result got = in_memory.Resolve(path);
    ASSERT_EQ(bool(got.error), bool(want.error))
        << path << ": " << ErrorText(got.error) << " vs " << ErrorText(want.error);
    if (want.error) {
      EXPECT_EQ(got.error->Text(), want.error->Text()) << path;
    } else {
      EXPECT_EQ(got.value.AsText(), want.value.AsText()) << path;
    }
  }
}

TEST(EmbeddedImportLocator, NeverReadsTheDisk) {
  // A path that exists on every machine is still unknown to the locator.
  EmbeddedImportLocator loc(std::map<std::string, std::string>{{"main.ovra", "x := 1"}});
  Result r = loc.Resolve("/etc/passwd");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "Could not import path /etc/passwd: No such file or directory");
  r = loc.Resolve("main.ovra");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value.AsText(), "x := 1");
}

}  // namespace
}  // namespace ovra::util
