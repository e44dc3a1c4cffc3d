#include "common/fileutil/read_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace ovra::common::fileutil {
namespace {

// Feeds `content` through a pipe from another thread, so that reads return
// it in pieces the way a slow input does.
ReadAllStatus ReadThroughPipe(const std::string& content, std::string* out, size_t limit) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fds[1], content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  ReadAllStatus st = ReadAll(fds[0], out, limit);
  // Drain what a stopped read left, so the writer never writes to a closed
  // pipe.
  char rest[4096];
  while (::read(fds[0], rest, sizeof rest) > 0) {
  }
  ::close(fds[0]);
  writer.join();
  return st;
}

TEST(ReadAll, LimitsAndContent) {
  const std::string big(200000, 'x');  // several reads' worth
  struct Case {
    std::string content;
    size_t limit;
    bool tooLarge;
  } cases[] = {
      {"", 0, false},         {"abc", 3, false},  // exactly the limit is allowed
      {"abcd", 3, true},      {big, big.size(), false}, {big, big.size() - 1, true},
      {big, 1000, true},  // stops long before the end
      {big, SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    std::string out;
    ReadAllStatus st = ReadThroughPipe(c.content, &out, c.limit);
    EXPECT_EQ(st.tooLarge, c.tooLarge) << c.content.size() << " " << c.limit;
    EXPECT_EQ(st.err, 0);
    EXPECT_EQ(st.ok(), !c.tooLarge);
    if (!c.tooLarge) {
      EXPECT_EQ(out, c.content);
    }
    EXPECT_LE(out.size(), c.limit);
  }
}

TEST(ReadAll, AppendsToWhatIsThereAndCountsItTowardsTheLimit) {
  std::string out = "ab";
  EXPECT_TRUE(ReadThroughPipe("cd", &out, 4).ok());
  EXPECT_EQ(out, "abcd");
  out = "ab";
  EXPECT_TRUE(ReadThroughPipe("cde", &out, 4).tooLarge);
}

TEST(ReadAll, FailedReadGivesErrno) {
  std::string out;
  ReadAllStatus st = ReadAll(-1, &out);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(st.tooLarge);
  EXPECT_EQ(st.err, EBADF);
}

}  // namespace
}  // namespace ovra::common::fileutil
