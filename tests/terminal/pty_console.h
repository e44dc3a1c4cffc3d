// Runs the ovra console on a pseudo-terminal and plays the terminal: types
// keys, collects the output and answers the console's cursor position
// requests. Every wait is bounded, so a broken console fails a test instead
// of hanging it.
#ifndef OVRA_TESTS_TERMINAL_PTY_CONSOLE_H_
#define OVRA_TESTS_TERMINAL_PTY_CONSOLE_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::terminal_test {

class PtyConsole {
 public:
  // Environment changes for the console: a name with a value sets it, a
  // name without one removes it.
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Starts `binary console` with TERM set to `term` on a new terminal. The
  // history file is off (OVRA_HISTORY empty) unless `env` says otherwise.
  PtyConsole(const std::string& binary, const std::string& term, const Env& env = {});
  // Kills the console if it still runs.
  ~PtyConsole();

  bool started() const { return pid_ > 0; }
  // Everything the console wrote so far.
  const std::string& output() const { return out_; }
  // The terminal's current attributes (held open by the test, so they can
  // be read also after the console ended).
  termios Attributes() const;

  // Reads output until it contains `want` after offset `from`; false on
  // timeout or end of output.
  bool WaitFor(std::string_view want, size_t from = 0,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Types `bytes` and waits until the console has handled them, which it
  // shows by asking for the cursor position during its redraw.
  bool Key(std::string_view bytes);
  // Types `bytes` without waiting for a redraw (keys that cause none), then
  // gives the console a moment so that the next key arrives as its own read.
  void KeyNoRedraw(std::string_view bytes);
  // Waits for the console to end: its exit status, 128 plus the signal
  // number when a signal ended it, or -1 on timeout.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Closes the terminal's master side: the console's terminal hangs up.
  void HangUp();
  // Sends `sig` to the console.
  void Signal(int sig);
  // Cursor position requests answered so far.
  int queries() const { return queries_; }

 private:
  // One poll-and-read step of at most `timeout`; false when nothing came.
  bool pump(std::chrono::milliseconds timeout);
  void answerQueries();

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  size_t scanned_ = 0;  // output checked for cursor requests up to here
  int queries_ = 0;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace ovra::terminal_test

#endif  // OVRA_TESTS_TERMINAL_PTY_CONSOLE_H_
