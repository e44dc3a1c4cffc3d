/*
 * Runs log calls through the buffer, level-filter, memory and standard-output loggers and compares
 * the text they produce. The values of one call are joined into a message, debug and error
 * messages get a level prefix, and the result goes to an in-memory writer, a bounded list or a
 * rolling file. The level filter wraps another logger, so its test reads the wrapped logger's
 * writer to see what got through. The last test has several threads share one logger.
 */
#include "util/logging/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/fileutil/multi_file_buffer.h"
#include "util/logging/buffer_logger.h"
#include "util/logging/log_level_logger.h"
#include "util/logging/memory_logger.h"
#include "util/logging/std_out_logger.h"

namespace ovra::util::logging {
namespace {

using common::fileutil::StringWriter;

Value T(const char* s) { return Value::Text(s); }
Value N(double d) { return Value::Number(d); }

TEST(MessageTextTest, BlankOnlyBetweenNonTexts) {
  struct Case {
    std::vector<Value> values;
    const char* want;
  };
  // For a, 1, 2 there is no blank after the text a but one between the two numbers, giving "a1 2".
  // Lists count as non-texts even when they are empty or hold texts.
  const Case cases[] = {
      {{}, ""},
      {{T("a"), N(1), N(2)}, "a1 2"},
      {{T("x"), T("y")}, "xy"},
      {{N(1), T("b"), N(2)}, "1b2"},
      {{Value(), Value::Bool(true), N(1e6)}, "<nil> true 1e+06"},
      {{Value::NewList({T("a"), T("b")}), T("!")}, "[a b]!"},
      {{Value::NewList({}), Value::NewList({})}, "[] []"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageText(c.values), c.want);
}

TEST(BufferLoggerTest, WritesOneLinePerCallWithLevelPrefix) {
  auto w = std::make_shared<StringWriter>();
  auto logger = NewBufferLogger(w);
  logger->LogDebug({T("a"), N(1)});
  logger->LogInfo({T("b")});
  logger->LogError({N(1), N(2)});
  EXPECT_EQ(w->Contents(), "debug: a1\nb\nerror: 1 2\n");
}

TEST(LogLevelLoggerTest, LevelIsLowerCasedAndChecked) {
  auto inner = NewBufferLogger(std::make_shared<StringWriter>());
  auto r = NewLogLevelLogger(inner, "Info");
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.logger->level(), "info");
  r = NewLogLevelLogger(inner, "DEBUG");
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.logger->level(), "debug");
  // The name is lowered before the check, so the error quotes "verbose", and a refused level
  // leaves the logger null.
  r = NewLogLevelLogger(inner, "Verbose");
  EXPECT_EQ(r.logger, nullptr);
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Text(), "Invalid log level: verbose");
  r = NewLogLevelLogger(inner, "");
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Text(), "Invalid log level: ");
}

TEST(LogLevelLoggerTest, FiltersByLevel) {
  struct Case {
    const char* level;
    const char* want;
  };
  const Case cases[] = {
      {"error", "error: x\n"},
      {"info", "i\nerror: x\n"},
      {"debug", "debug: d\ni\nerror: x\n"},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<StringWriter>();
    auto r = NewLogLevelLogger(NewBufferLogger(w), c.level);
    ASSERT_EQ(r.error, nullptr);
    r.logger->LogDebug({T("d")});
    r.logger->LogInfo({T("i")});
    r.logger->LogError({T("x")});
    EXPECT_EQ(w->Contents(), c.want) << c.level;
  }
}

TEST(MemoryLoggerTest, KeepsTheLastLinesAsEntries) {
  // There is room for two entries, so the third call below pushes out "error: 1 2".
  auto logger = NewMemoryLogger(2);
  logger->LogError({N(1), N(2)});
  EXPECT_EQ(logger->Slice(), std::vector<std::string>{"error: 1 2"});
  logger->LogInfo({T("two\nlines")});
  logger->LogDebug({T("d")});
  // A line with a line end stays one entry; the oldest entry is gone.
  EXPECT_EQ(logger->Slice(), (std::vector<std::string>{"two\nlines", "debug: d"}));
  EXPECT_EQ(logger->Size(), 2u);
  EXPECT_EQ(logger->String(), "two\nlines\ndebug: d");
  logger->Reset();
  EXPECT_TRUE(logger->IsEmpty());
  logger->LogInfo({T("again")});
  EXPECT_EQ(logger->Slice(), std::vector<std::string>{"again"});
}

// True when `line` is "YYYY/MM/DD HH:MM:SS " followed by `rest`.
bool HasTimePrefix(const std::string& line, const std::string& rest) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // The length check comes first so that the index loop and the compare below stay within the
  // line.
  if (line.size() != shape.size() + rest.size()) return false;
  for (size_t i = 0; i < shape.size(); i++) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    // A 'd' in the shape stands for a digit; other characters must match themselves.
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return line.compare(shape.size(), rest.size(), rest) == 0;
}

TEST(StdOutLoggerTest, PrefixesLocalDateAndTime) {
  StringWriter w;
  StdOutLogger logger(w);
  logger.LogInfo({T("hello"), N(1), N(2)});
  logger.LogError({T("bad")});
  logger.LogDebug({T("d")});
  std::istringstream in(w.Contents());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << w.Contents();
  EXPECT_TRUE(HasTimePrefix(lines[0], "hello1 2")) << lines[0];
  EXPECT_TRUE(HasTimePrefix(lines[1], "error: bad")) << lines[1];
  EXPECT_TRUE(HasTimePrefix(lines[2], "debug: d")) << lines[2];
  EXPECT_EQ(w.Contents().back(), '\n');
  // This line has the right length, so it is the x at index 9, where a digit is due, that makes it
  // fail.
  EXPECT_FALSE(HasTimePrefix("2026/01/0x 10:00:00 a", "a")) << "the checker itself must reject";
}

TEST(BufferLoggerTest, OverRollingFileKeepsLinesWholeAcrossThreads) {
  std::string dir = (std::filesystem::temp_directory_path() / "ovra-log-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string file = dir + "/ovra.log";
  // The 400 lines of 8 bytes come to 3200 bytes, far below 1 << 20, so nothing rolls over and one
  // file holds them all.
  auto r =
      common::fileutil::NewMultiFileBuffer(file, common::fileutil::ConsecutiveNumberIterator(10),
                                           common::fileutil::SizeBasedRolloverCondition(1 << 20));
  ASSERT_EQ(r.error, nullptr);
  auto logger = NewBufferLogger(r.buffer);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 100; i++) logger->LogInfo({Value::Text("thread"), Value::Number(t)});
    });
  }
  for (auto& t : threads) t.join();
  // The logger and its buffer are still open here, so the lines must reach the file without a
  // close.
  std::ifstream in(file);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // A whole line is "thread" plus one digit from 0 to 3, 7 characters in all; two lines run
    // together would fail.
    EXPECT_TRUE(line.size() == 7 && line.starts_with("thread") && line[6] >= '0' && line[6] <= '3')
        << line;
    count++;
  }
  EXPECT_EQ(count, 400);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovra::util::logging
