/*
 * Writes small log files into a temporary folder and checks which file the bytes end up in. The
 * buffer tests its size condition on opening and before each write. Once the limit is reached, the
 * current file becomes app.log.1, older files move up one number, and an empty app.log is started.
 * The numbers are bounded by ConsecutiveNumberIterator, where 0 means no bound. Most tests go
 * through Open and then read the files back by name, so they depend on writes reaching the file at
 * once.
 */
#include "common/fileutil/multi_file_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace ovra::common::fileutil {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class MultiFileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // A failed open is reported here but does not end the test, so callers still have to check the
  // buffer for null.
  std::shared_ptr<MultiFileBuffer> Open(const std::string& name, int64_t maxSize, int maxNum) {
    auto r = NewMultiFileBuffer(dir_.Path(name), ConsecutiveNumberIterator(maxNum),
                                SizeBasedRolloverCondition(maxSize));
    EXPECT_EQ(r.error, nullptr) << ErrorText(r.error);
    return r.buffer;
  }
  TempDir dir_;
};

TEST_F(MultiFileBufferTest, CreatesMissingFileEmptyWithoutRenaming) {
  auto buf = Open("app.log", 10, 10);
  ASSERT_NE(buf, nullptr);
  EXPECT_TRUE(Exists(dir_.Path("app.log")));
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "");
  EXPECT_FALSE(Exists(dir_.Path("app.log.1")));
  struct stat st;
  ASSERT_EQ(::stat(dir_.Path("app.log").c_str(), &st), 0);
  // The mask picks the three permission bits for others.
  EXPECT_EQ(st.st_mode & 0007, 0u) << "others get no access to log files";
}

TEST_F(MultiFileBufferTest, AppendsToExistingFileBelowLimit) {
  WriteFile(dir_.Path("app.log"), "old\n");
  auto buf = Open("app.log", 100, 10);
  ASSERT_NE(buf, nullptr);
  WriteResult w = buf->Write("new\n");
  EXPECT_EQ(w.count, 4u);
  EXPECT_EQ(w.error, nullptr);
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "old\nnew\n");
  EXPECT_FALSE(Exists(dir_.Path("app.log.1")));
}

// Ten bytes with a limit of ten: reaching the limit is enough, it need not be exceeded.
TEST_F(MultiFileBufferTest, ExistingFileAtLimitRollsOverOnOpen) {
  WriteFile(dir_.Path("app.log"), "0123456789");
  auto buf = Open("app.log", 10, 10);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "");
  EXPECT_EQ(ReadFile(dir_.Path("app.log.1")), "0123456789");
}

TEST_F(MultiFileBufferTest, RollsOverBeforeTheWriteThatFindsTheLimitReached) {
  auto buf = Open("app.log", 10, 10);
  ASSERT_NE(buf, nullptr);
  // After this write the file has 6 bytes, below 10, so the next one still goes into it and makes
  // 12. The third finds 12 and rolls over first. A write is not split, so a file can end up larger
  // than the limit.
  EXPECT_EQ(buf->Write("aaaaaa").count, 6u);
  EXPECT_EQ(buf->Write("bbbbbb").count, 6u);
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "aaaaaabbbbbb");
  EXPECT_FALSE(Exists(dir_.Path("app.log.1")));
  EXPECT_EQ(buf->Write("cccccc").count, 6u);
  EXPECT_EQ(ReadFile(dir_.Path("app.log.1")), "aaaaaabbbbbb");
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "cccccc");
}

TEST_F(MultiFileBufferTest, KeepsTenNumberedFilesAndDeletesTheEleventh) {
  auto buf = Open("app.log", 1, 10);
  ASSERT_NE(buf, nullptr);
  // With a limit of one byte every write after the first starts a new file.
  for (int i = 0; i <= 11; i++) {
    WriteResult w = buf->Write("w" + std::to_string(i));
    ASSERT_EQ(w.error, nullptr) << ErrorText(w.error);
  }
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "w11");
  for (int n = 1; n <= 10; n++) {
    // The higher the suffix, the older the text: after twelve writes suffix 1 holds w10 and suffix
    // 10 holds w1.
    EXPECT_EQ(ReadFile(dir_.Path("app.log." + std::to_string(n))), "w" + std::to_string(11 - n))
        << "suffix " << n;
  }
  // w0 was in app.log.10 after the eleventh write and was deleted by the twelfth.
  EXPECT_FALSE(Exists(dir_.Path("app.log.11")));
}

TEST_F(MultiFileBufferTest, NoLimitNeverDeletes) {
  auto buf = Open("app.log", 1, 0);
  ASSERT_NE(buf, nullptr);
  // The first write goes into the empty file and the other twelve roll over, which gives suffixes
  // 1 to 12.
  for (int i = 0; i < 13; i++) ASSERT_EQ(buf->Write("x").error, nullptr);
  for (int n = 1; n <= 12; n++) EXPECT_TRUE(Exists(dir_.Path("app.log." + std::to_string(n))));
}

TEST_F(MultiFileBufferTest, CloseThenWriteReopens) {
  auto buf = Open("app.log", 100, 10);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(buf->Write("a").error, nullptr);
  EXPECT_EQ(buf->Close(), nullptr);
  // Closing a closed buffer is not an error.
  EXPECT_EQ(buf->Close(), nullptr);
  ASSERT_EQ(buf->Write("b").error, nullptr);
  // Reopening appends, so the text from before the close is still there.
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "ab");
}

TEST_F(MultiFileBufferTest, DeletedFileIsCreatedAgain) {
  auto buf = Open("app.log", 100, 10);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(buf->Write("a").error, nullptr);
  // An open descriptor would still accept writes to the removed file, and they would be lost. The
  // next write has to notice that the name is gone.
  ASSERT_EQ(::unlink(dir_.Path("app.log").c_str()), 0);
  ASSERT_EQ(buf->Write("b").error, nullptr);
  EXPECT_EQ(ReadFile(dir_.Path("app.log")), "b");
}

TEST_F(MultiFileBufferTest, UnwritableLocationGivesItsError) {
  std::string missing = dir_.Path("no-such-dir/app.log");
  auto r =
      NewMultiFileBuffer(missing, ConsecutiveNumberIterator(10), SizeBasedRolloverCondition(10));
  EXPECT_EQ(r.buffer, nullptr);
  ASSERT_NE(r.error, nullptr);
  // The missing file itself is no error, since it would be created. The failure comes from the
  // open, as its folder does not exist.
  EXPECT_EQ(r.error->Text(), "open " + missing + ": No such file or directory");

  WriteFile(dir_.Path("plain"), "");
  std::string through_file = dir_.Path("plain/app.log");
  r = NewMultiFileBuffer(through_file, ConsecutiveNumberIterator(10),
                         SizeBasedRolloverCondition(10));
  EXPECT_EQ(r.buffer, nullptr);
  ASSERT_NE(r.error, nullptr);
  // Here a plain file stands where a folder is needed. That fails in the earlier stat call, so the
  // message starts differently.
  EXPECT_EQ(r.error->Text(), "stat " + through_file + ": Not a directory");
}

TEST_F(MultiFileBufferTest, ReadOnlyDirectoryFailsRolloverWithError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  auto buf = Open("app.log", 1, 10);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(buf->Write("a").error, nullptr);
  // Without write permission on the folder a rename inside it fails. The permission is given back
  // right after the write and before the checks, so a failed ASSERT cannot leave a folder that is
  // hard to remove.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0500), 0);
  WriteResult w = buf->Write("b");
  ::chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(w.count, 0u);
  ASSERT_NE(w.error, nullptr);
  EXPECT_EQ(w.error->Text(), "rename " + dir_.Path("app.log") + ": Permission denied");
}

TEST_F(MultiFileBufferTest, ConcurrentWritersLoseNoLine) {
  // No bound on the numbered files, because a deleted one would look like lost lines.
  auto buf = Open("app.log", 1000, 0);
  ASSERT_NE(buf, nullptr);
  const std::string line = "0123456789abcdefghi\n";  // 20 bytes
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; i++) buf->Write(line);
    });
  }
  for (auto& t : threads) t.join();
  // 1000 lines of 20 bytes: 20 files of 1000 bytes each, all lines intact.
  size_t total = 0;
  std::string all = ReadFile(dir_.Path("app.log"));
  // The numbers have no gaps, so the first missing one ends the search.
  for (int n = 1; Exists(dir_.Path("app.log." + std::to_string(n))); n++) {
    all += ReadFile(dir_.Path("app.log." + std::to_string(n)));
  }
  // Every line is the same, so the order in which the files were joined does not matter. A torn or
  // mixed line shifts the text and fails the comparison.
  for (size_t pos = 0; pos < all.size(); pos += line.size()) {
    ASSERT_EQ(all.compare(pos, line.size(), line), 0) << "torn line at " << pos;
    total++;
  }
  EXPECT_EQ(total, 1000u);
}

}  // namespace
}  // namespace ovra::common::fileutil
