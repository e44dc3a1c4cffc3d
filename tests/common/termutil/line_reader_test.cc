/*
 * Checks how a byte stream is cut into lines under a length limit, with scripted input in chosen
 * chunk sizes and with real descriptors. A line reader pulls from a byte source, and each Next
 * call gives a line, a mark for an overlong one, the end or an error. Text that is still waiting
 * without a newline comes out before the end or the error does. The last test covers waiting and
 * failing system reads with a pipe and a directory.
 */
#include "common/termutil/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scripted_reader.h"

namespace ovra::common::termutil {
namespace {

using testing::ScriptedReader;

// Renders every result up to the end as "L:<text>" or "LONG", so one string
// compares a whole read-through.
std::vector<std::string> ReadAll(ByteReader& in, size_t maxLine) {
  LineReader r(in, maxLine);
  std::vector<std::string> out;
  // Bounds the loop, so a reader that never reports its end fails the comparison instead of
  // hanging.
  for (int guard = 0; guard < 1000; guard++) {
    LineReader::Line l = r.Next();
    if (l.status == LineReader::Status::kEnd) break;
    if (l.status == LineReader::Status::kError) {
      out.push_back("ERR:" + l.error->Text());
      break;
    }
    out.push_back(l.status == LineReader::Status::kLine ? "L:" + l.text : "LONG");
  }
  return out;
}

TEST(LineReaderTest, SplitsLinesWhateverTheChunkSize) {
  struct Case {
    std::string input;
    size_t maxLine;
    std::vector<std::string> want;
  };
  const std::string big(40, 'x');
  // The limit counts the text without its line ending: 16 bytes pass, 17 give LONG, and the
  // following line is intact. A carriage return is dropped only right before the newline, and
  // bytes that are not UTF-8 pass unchanged.
  const Case cases[] = {
      {"", 16, {}},
      {"a\n", 16, {"L:a"}},
      {"a\nb\n\nc", 16, {"L:a", "L:b", "L:", "L:c"}},
      {"crlf\r\nnext\n", 16, {"L:crlf", "L:next"}},
      {"\r\n", 16, {"L:"}},
      {"inner\rcr\n", 16, {"L:inner\rcr"}},
      {"bad \xff\xfe utf8\n", 16, {"L:bad \xff\xfe utf8"}},
      {"exactly16bytes..\nok\n", 16, {"L:exactly16bytes..", "L:ok"}},
      {"seventeen bytes..\nok\n", 16, {"LONG", "L:ok"}},
      {big + "\nafter\n" + big + "\nlast", 16, {"LONG", "L:after", "LONG", "L:last"}},
      {"ok\n" + big, 16, {"L:ok", "LONG"}},
  };
  for (const Case& c : cases) {
    // With chunk 1 each \r\n pair is split over two reads, while the largest chunk can hand over a
    // whole input at once. The lines must be the same.
    for (size_t chunk : {1, 3, 7, 1 << 16}) {
      ScriptedReader in(c.input, chunk);
      EXPECT_EQ(ReadAll(in, c.maxLine), c.want) << "input " << c.input << " chunk " << chunk;
    }
  }
}

TEST(LineReaderTest, EndIsReportedOnEveryLaterCall) {
  ScriptedReader in("x\n", 1 << 16);
  LineReader r(in);
  EXPECT_EQ(r.Next().text, "x");
  EXPECT_EQ(r.Next().status, LineReader::Status::kEnd);
  EXPECT_EQ(r.Next().status, LineReader::Status::kEnd);
}

TEST(LineReaderTest, ReadErrorFollowsTheLastLine) {
  ScriptedReader in("a\nb", 1, NewError("device gone"));
  // The unfinished b still counts as a line; the error waits until it has been delivered.
  EXPECT_EQ(ReadAll(in, 16), (std::vector<std::string>{"L:a", "L:b", "ERR:device gone"}));
}

TEST(LineReaderTest, OverlongLineDoesNotGrowTheBuffer) {
  // Ten megabytes in one line: the reader must skip it, not hold it.
  std::string huge(10 << 20, 'y');
  ScriptedReader in(huge + "\nnext\n", 1 << 14);
  LineReader r(in, kMaxLineBytes);
  // One result stands for the whole line, although it is spread over hundreds of reads.
  EXPECT_EQ(r.Next().status, LineReader::Status::kTooLong);
  LineReader::Line l = r.Next();
  EXPECT_EQ(l.status, LineReader::Status::kLine);
  EXPECT_EQ(l.text, "next");
}

TEST(LineReaderTest, DefaultLimitIs64KiB) {
  std::string fits(kMaxLineBytes, 'a');
  std::string over(kMaxLineBytes + 1, 'b');
  ScriptedReader in(fits + "\n" + over + "\nz\n", 4096);
  LineReader r(in);
  LineReader::Line l = r.Next();
  EXPECT_EQ(l.status, LineReader::Status::kLine);
  EXPECT_EQ(l.text.size(), kMaxLineBytes);
  EXPECT_EQ(r.Next().status, LineReader::Status::kTooLong);
  EXPECT_EQ(r.Next().text, "z");
}

TEST(FdReaderTest, WaitsOnNonBlockingDescriptorAndReportsErrors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // On an empty non-blocking pipe a read fails at once with EAGAIN, which the reader has to turn
  // into waiting, not into an error.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread writer([w = fds[1]] {
    // The delay lets the first read find the pipe empty. Closing the write end afterwards is what
    // gives the second Next its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(w, "late\n", 5), 5);
    ::close(w);
  });
  FdReader in(fds[0]);
  LineReader r(in);
  LineReader::Line l = r.Next();
  writer.join();
  EXPECT_EQ(l.status, LineReader::Status::kLine);
  EXPECT_EQ(l.text, "late");
  EXPECT_EQ(r.Next().status, LineReader::Status::kEnd);
  ::close(fds[0]);

  // A directory opens but cannot be read.
  int dir = ::open("/", O_RDONLY);
  ASSERT_GE(dir, 0);
  FdReader bad(dir, "the root");
  LineReader br(bad);
  LineReader::Line e = br.Next();
  ::close(dir);
  EXPECT_EQ(e.status, LineReader::Status::kError);
  ASSERT_NE(e.error, nullptr);
  // The name passed to FdReader goes into the message, followed by the system's text for the
  // failure.
  EXPECT_EQ(e.error->Text(), "read the root: Is a directory");
}

}  // namespace
}  // namespace ovra::common::termutil
