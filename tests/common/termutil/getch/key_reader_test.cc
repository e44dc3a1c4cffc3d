/*
 * Drives a key reader through a real pseudo-terminal: the tests write raw bytes to the master side
 * and check the events, errors and terminal settings that result on the slave side. The fixture
 * opens the pair and attaches the reader to duplicates of the slave. What the reader prints, such
 * as a cursor request, is read back from the master with a deadline, on a second thread where the
 * test thread is blocked waiting for the reply. The interrupt tests share one counter and zero it
 * before they install their handler.
 */
#include "common/termutil/getch/key_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace ovra::common::termutil::getch {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A pseudo-terminal pair; the reader runs on the slave side, the test plays
// the terminal on the master side.
class KeyReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    DetectTerminalResult d = DetectTerminal("xterm");
    ASSERT_EQ(d.error, nullptr);
    // The reader gets duplicates, so slave_ stays open for tcgetattr after Close and for the close
    // in TearDown, whatever the reader does with its own descriptors.
    AttachResult a = KeyReader::Attach(dup(slave_), dup(slave_), *d.keys);
    ASSERT_EQ(a.error, nullptr) << ErrorText(a.error);
    reader_ = std::move(a.reader);
  }
  void TearDown() override {
    reader_.reset();
    // The hang-up test closes the master itself and sets it to -1, so that the same descriptor
    // number is not closed twice.
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
  // goes on.
  void type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads what the reader wrote to the terminal until it contains `want`,
  // for at most two seconds.
  bool awaitOutput(std::string_view want) {
    // The buffer lives for one call. Bytes read beyond `want` are gone afterwards, so a second
    // call can match only output that is still unread.
    std::string got;
    auto deadline = steady_clock::now() + milliseconds(2000);
    while (got.find(want) == std::string::npos) {
      // The time left is computed anew for each poll, so output that trickles in without the
      // wanted bytes cannot stretch the wait.
      auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<KeyReader> reader_;
};

TEST_F(KeyReaderTest, RawModeOnWhileAttachedAndRestoredOnClose) {
  termios t;
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  // Without ICANON bytes arrive before a newline, without ECHO typed bytes do not mix into the
  // output on the master, and without ISIG a 0x03 comes through as a byte instead of raising a
  // signal. The Ctrl+C tests below depend on the last one.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & ICRNL, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  reader_->Close();
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_iflag & ICRNL, 0u);
}

TEST_F(KeyReaderTest, KeysArriveInOrder) {
  type("\x1b[A");
  KeyEventResult up = reader_->GetKey();
  ASSERT_EQ(up.error, nullptr);
  EXPECT_EQ(up.event.Code, "Key_ARROW_UP");
  type("q");
  KeyEventResult q = reader_->GetKey();
  EXPECT_EQ(q.event.Code, "Key_Q");
  EXPECT_EQ(q.event.Rune, U'q');
  type("\x1b[Z");
  KeyEventResult bad = reader_->GetKey();
  ASSERT_NE(bad.error, nullptr);
  EXPECT_EQ(bad.error->Text(), "Unknown escape sequence: [27 91 90]");
  // The error used up all three bytes: the Z does not turn up afterwards as a key of its own.
  EXPECT_FALSE(reader_->GetKeyAsync().has_value());
}

TEST_F(KeyReaderTest, KeysInOneReadAreSplitAfterEachEscapeKey) {
  // Both arrows end with their own sequence, while x and y share one event that is named after its
  // first character. The read therefore gives three events, not four.
  type("\x1b[D\x1b[Dxy");
  const char* want[] = {"Key_ARROW_LEFT", "Key_ARROW_LEFT", "Key_X"};
  for (const char* code : want) {
    KeyEventResult r = reader_->GetKey();
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.event.Code, code);
  }
  EXPECT_FALSE(reader_->GetKeyAsync().has_value());
}

// Atomic because the handler can run while the test thread is only polling, so on another thread.
std::atomic<int> interrupts{0};
void countInterrupt() { interrupts++; }

bool awaitInterrupts(int want) {
  auto deadline = steady_clock::now() + milliseconds(5000);
  while (interrupts.load() < want) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST_F(KeyReaderTest, CtrlCCallsTheInterruptHandlerInsteadOfBeingAKey) {
  interrupts = 0;
  reader_->SetInterruptHandler(countInterrupt);
  type("\x03");
  // Waiting before typing more keeps the two writes from merging into one read.
  ASSERT_TRUE(awaitInterrupts(1));
  // Ctrl+C among other characters of one read: only it is taken out.
  type(
      "a\x03"
      "b");
  ASSERT_TRUE(awaitInterrupts(2));
  KeyEventResult ab = reader_->GetKey();
  ASSERT_EQ(ab.error, nullptr);
  EXPECT_EQ(ab.event.Rune, U'a');
  // RawBuf carries the text of a read with several characters, here a, 0x03, b with the 0x03
  // removed.
  EXPECT_EQ(ab.event.RawBuf, "ab");
  // Without a handler Ctrl+C is a key again.
  reader_->SetInterruptHandler(nullptr);
  type("\x03");
  KeyEventResult c = reader_->GetKey();
  ASSERT_EQ(c.error, nullptr);
  EXPECT_EQ(c.event.Code, "Key_C");
  EXPECT_TRUE(c.event.Ctrl);
  EXPECT_EQ(c.event.Rune, 3u);
  // Still 2: the third Ctrl+C reached GetKey and not the counter.
  EXPECT_EQ(interrupts.load(), 2);
  EXPECT_FALSE(reader_->GetKeyAsync().has_value());
}

TEST_F(KeyReaderTest, CtrlCWaitingInTheQueueGoesToANewHandler) {
  interrupts = 0;
  // One read: once Up has been taken, the Ctrl+C behind it is queued.
  type("\x1b[A\x03");
  EXPECT_EQ(reader_->GetKey().event.Code, "Key_ARROW_UP");
  reader_->SetInterruptHandler(countInterrupt);
  // Checked without polling: the waiting Ctrl+C must have been handed over by the time
  // SetInterruptHandler returns.
  EXPECT_EQ(interrupts.load(), 1);
  EXPECT_FALSE(reader_->GetKeyAsync().has_value());
  reader_->SetInterruptHandler(nullptr);
}

TEST_F(KeyReaderTest, CloseReturnsPromptlyWhileTheListenerWaits) {
  auto start = steady_clock::now();
  reader_->Close();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  // After Close, GetKey reports the end instead of waiting.
  EXPECT_NE(reader_->GetKey().error, nullptr);
}

TEST_F(KeyReaderTest, CloseDropsUntakenKeys) {
  type("a");
  // Give the listener time to queue it; Close must not wait for a taker.
  std::this_thread::sleep_for(milliseconds(50));
  auto start = steady_clock::now();
  reader_->Close();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
}

TEST_F(KeyReaderTest, CursorPositionReadsTheTerminalsReply) {
  // CursorPosition blocks the test thread until the reply is there, so a second thread plays the
  // terminal: it waits for the request and answers with row 12, column 40.
  std::thread term([this] {
    if (awaitOutput("\x1b[6n")) type("\x1b[12;40R");
  });
  CursorPositionResult p = reader_->CursorPosition(milliseconds(2000));
  term.join();
  ASSERT_EQ(p.error, nullptr) << ErrorText(p.error);
  // The terminal counts columns from 1, the result from 0, so 40 becomes 39, while the row stays
  // 12. SetCursorPosition shifts the other way: column 4 goes out as 5.
  EXPECT_EQ(p.col, 39);
  EXPECT_EQ(p.row, 12);
  // The reply is no key.
  EXPECT_FALSE(reader_->GetKeyAsync().has_value());
  (void)reader_->SetCursorPosition(4, 12);
  EXPECT_TRUE(awaitOutput("\x1b[12;5H"));
}

TEST_F(KeyReaderTest, CursorPositionWithoutReplyTimesOutThenFailsFast) {
  auto start = steady_clock::now();
  CursorPositionResult p = reader_->CursorPosition(milliseconds(100));
  EXPECT_EQ(p.error.get(), &ErrNoCursorReply);
  EXPECT_GE(steady_clock::now() - start, milliseconds(90));
  // The request went out; taking it here keeps the answering thread below
  // from answering this old one.
  EXPECT_TRUE(awaitOutput("\x1b[6n"));
  start = steady_clock::now();
  // After one unanswered request the reader no longer waits the whole timeout: 1000 ms are
  // allowed, yet the error has to come within 500.
  p = reader_->CursorPosition(milliseconds(1000));
  EXPECT_EQ(p.error.get(), &ErrNoCursorReply);
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
  // A late reply shows the terminal does answer; it is not taken as a key.
  type("\x1b[3;7R");
  // The listener needs time to see the late reply; until then the next CursorPosition could still
  // fail fast.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(reader_->GetKeyAsync().has_value());
  std::thread term([this] {
    if (awaitOutput("\x1b[6n")) type("\x1b[2;1R");
  });
  p = reader_->CursorPosition(milliseconds(2000));
  term.join();
  ASSERT_EQ(p.error, nullptr);
  EXPECT_EQ(p.col, 0);
  EXPECT_EQ(p.row, 2);
}

TEST_F(KeyReaderTest, HangUpEndsInputWithAnErrorEveryTime) {
  close(master_);
  master_ = -1;
  KeyEventResult r = reader_->GetKey();
  ASSERT_NE(r.error, nullptr);
  // The end of input is lasting: a second call gives the same error text instead of blocking.
  KeyEventResult again = reader_->GetKey();
  EXPECT_EQ(ErrorText(again.error), ErrorText(r.error));
}

TEST(FindCursorReportTest, FindsReportAmongOtherBytes) {
  CursorPositionResult p;
  auto at = FindCursorReport("ab\x1b[5;17Rc", &p);
  ASSERT_TRUE(at.has_value());
  // The pair is offset and length: two bytes come before the report, and ESC [ 5 ; 1 7 R is seven
  // bytes long.
  EXPECT_EQ(at->first, 2u);
  EXPECT_EQ(at->second, 7u);
  EXPECT_EQ(p.row, 5);
  EXPECT_EQ(p.col, 16);
  // An arrow key, a report without a column and one that lacks its final R are all refused.
  EXPECT_FALSE(FindCursorReport("\x1b[A", &p).has_value());
  EXPECT_FALSE(FindCursorReport("\x1b[5;R", &p).has_value());
  EXPECT_FALSE(FindCursorReport("\x1b[5;6", &p).has_value());
}

}  // namespace
}  // namespace ovra::common::termutil::getch
