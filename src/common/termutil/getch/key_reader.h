// The raw key reader of one terminal: raw mode, a listener thread, and the
// cursor position query.
//
// The listener waits in poll() on the terminal and on a wake-up pipe, so a
// stop request reaches it at once and no thread is ever left blocked. Each
// read becomes key events (see DecodeKeyEvent) in a small queue that the
// console thread takes from; when the queue is full the listener stops
// reading and the kernel keeps the typed bytes. The terminal's answer to a
// cursor position request arrives on the same input as the keys, so the
// listener picks it out of the input while a request waits for it, instead
// of a second reader racing the listener for the same bytes.
#ifndef OVRA_COMMON_TERMUTIL_GETCH_KEY_READER_H_
#define OVRA_COMMON_TERMUTIL_GETCH_KEY_READER_H_

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/termutil/getch/key_event.h"
#include "common/termutil/getch/key_table.h"
#include "value/error.h"

namespace ovra::common::termutil::getch {

// The end of terminal input (hang-up): reported once the keys read before
// it have been taken, and from then on by every GetKey.
inline const ErrorKind ErrTerminalClosed{"Terminal input ended"};
// The terminal did not answer a cursor position request in time.
inline const ErrorKind ErrNoCursorReply{"No cursor position reply from the terminal"};

struct CursorPositionResult {
  int col = -1;  // from 0
  int row = 0;   // from 1, as the terminal counts
  Error error;
};

class KeyReader;

struct AttachResult {
  std::unique_ptr<KeyReader> reader;
  Error error;
};

class KeyReader {
 public:
  // Puts the terminal into raw mode and starts the listener. Takes ownership
  // of both descriptors (closed by Close, also when attaching fails): keys
  // are read from `inFd`, attributes are set and requests written on
  // `outFd`; both must refer to the same terminal.
  static AttachResult Attach(int inFd, int outFd, const KeySequences& keys);

  // Close()s.
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Stops the listener (returns promptly whatever it is doing), drops
  // untaken keys, restores the saved attributes and closes the descriptors.
  // A second call does nothing.
  void Close();

  // The next key event, waiting for one. After the end of input, or after
  // Close, returns the error that ended the input.
  KeyEventResult GetKey();
  // A waiting key event, or none.
  std::optional<KeyEventResult> GetKeyAsync();

  // Asks the terminal where the cursor is. Waits at most `timeout` for the
  // answer; after a request went unanswered, later calls fail at once
  // until a late answer shows that the terminal does reply.
  CursorPositionResult CursorPosition(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(300));
  // Moves the cursor to column x (from 0) of row y (from 1).
  Error SetCursorPosition(int x, int y);

  // While a handler is set, Ctrl+C typed on the terminal is no key: the
  // listener calls the handler (on its own thread, with the reader's lock
  // held, so it must only record the request) and drops the character. A
  // Ctrl+C key still waiting to be taken when the handler is set calls it
  // at once. The console sets one while it evaluates a line. Null clears it.
  void SetInterruptHandler(void (*handler)());

 private:
  KeyReader(int inFd, int outFd, int wakeR, int wakeW, const KeySequences& keys,
            const termios& orig);
  void listen();
  // Handles the bytes of one read. REQUIRES: mu_ not held.
  void handleRead(std::string bytes);
  void endInput(Error err);

  const int inFd_;
  const int outFd_;
  const int wakeR_;
  const int wakeW_;
  const KeySequences& keys_;
  const termios orig_;
  std::thread listener_;
  bool closed_ = false;  // console thread only

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<KeyEventResult> queue_;                 // GUARDED_BY(mu_)
  bool stop_ = false;                                // GUARDED_BY(mu_)
  Error ended_;                                      // GUARDED_BY(mu_); set once input ended
  bool cursorPending_ = false;                       // GUARDED_BY(mu_)
  bool cursorUnanswered_ = false;                    // GUARDED_BY(mu_)
  std::optional<CursorPositionResult> cursorReply_;  // GUARDED_BY(mu_)
  void (*onInterrupt_)() = nullptr;                  // GUARDED_BY(mu_)
};

// Finds a cursor position report (ESC "[" row ";" col "R") in `bytes`.
// Returns its offset and length, or nullopt; stores the parsed position.
std::optional<std::pair<size_t, size_t>> FindCursorReport(std::string_view bytes,
                                                          CursorPositionResult* pos);

}  // namespace ovra::common::termutil::getch

#endif  // OVRA_COMMON_TERMUTIL_GETCH_KEY_READER_H_
