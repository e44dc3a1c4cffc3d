/*
 * Checks how a numbered file name is advanced, when a file counts as large enough to roll over,
 * and how a path lookup separates absence from failure. The name cases create no files; the other
 * two tests each work in their own TempDir and stop at once if it could not be made. The size test
 * rewrites one file with growing content, so its checks depend on their order.
 */
#include "common/fileutil/rollover.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace ovra::common::fileutil {
namespace {

using testing::TempDir;
using testing::WriteFile;

struct NextNameCase {
  int maxNum;
  const char* name;
  const char* want;
};

TEST(ConsecutiveNumberIteratorTest, NextName) {
  // An empty want means there is no next name: with a maximum of 10, ".9" still advances to ".10",
  // but ".10" and ".11" give nothing. A maximum of 0 or -1 sets no such limit. The suffix is read
  // as a signed number, so "-3" steps to "-2" and "+3" to "4", while "x1" or "+-3" is kept and
  // gets ".1" appended. The largest int64 has no successor; a longer digit string no longer counts
  // as a number.
  const NextNameCase cases[] = {
      {10, "app.log", "app.log.1"},
      {10, "app.log.1", "app.log.2"},
      {10, "app.log.9", "app.log.10"},
      {10, "app.log.10", ""},
      {10, "app.log.11", ""},
      {10, ".log", ".log.1"},
      {10, "app", "app.1"},
      {10, "app.", "app..1"},
      {10, "app.log.x1", "app.log.x1.1"},
      {10, "app.log.-3", "app.log.-2"},
      {10, "app.log.+3", "app.log.4"},
      {10, "app.log.+-3", "app.log.+-3.1"},
      {10, "dir.d/app.log.2", "dir.d/app.log.3"},
      {0, "app.log.10", "app.log.11"},
      {0, "app.log.123456", "app.log.123457"},
      {-1, "app.log.99", "app.log.100"},
      {0, "app.log.9223372036854775807", ""},
      {0, "app.log.99999999999999999999", "app.log.99999999999999999999.1"},
  };
  for (const auto& c : cases) {
    auto it = ConsecutiveNumberIterator(c.maxNum);
    EXPECT_EQ(it->NextName(c.name), c.want) << c.name << " max " << c.maxNum;
    EXPECT_EQ(it->Basename(c.name), c.name);
  }
}

TEST(SizeBasedRolloverConditionTest, ComparesSizeWithLimit) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string f = dir.Path("a.log");
  auto cond = SizeBasedRolloverCondition(10);
  EXPECT_FALSE(cond->CheckRollover(f)) << "a missing file cannot be examined";
  WriteFile(f, "123456789");
  EXPECT_FALSE(cond->CheckRollover(f));
  // Ten bytes against a limit of 10 already trigger the rollover, so reaching the limit is enough;
  // the nine bytes before did not.
  WriteFile(f, "1234567890");
  EXPECT_TRUE(cond->CheckRollover(f));
  EXPECT_TRUE(SizeBasedRolloverCondition(0)->CheckRollover(f));
}

TEST(PathExistsTest, ReportsExistenceAndFailures) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string f = dir.Path("x");
  PathExistsResult r = PathExists(f);
  EXPECT_FALSE(r.exists);
  EXPECT_EQ(r.error, nullptr);
  WriteFile(f, "");
  r = PathExists(f);
  EXPECT_TRUE(r.exists);
  EXPECT_EQ(r.error, nullptr);
  // A path through a regular file is neither there nor absent: an error.
  r = PathExists(f + "/y");
  EXPECT_FALSE(r.exists);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Text(), "stat " + f + "/y: Not a directory");
}

}  // namespace
}  // namespace ovra::common::fileutil
