/*
 * Runs the console as a child process on a pseudo-terminal whose master side the test holds. All
 * waiting goes through pump, which reads what has arrived, appends it to the collected output and
 * answers cursor requests. The count of those requests is how a key press is known to be handled.
 * The slave side stays open in the test as well, so attributes can be read after the child has
 * ended.
 */
#include "pty_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace ovra::terminal_test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

PtyConsole::PtyConsole(const std::string& binary, const std::string& term, const Env& env) {
  winsize ws{24, 80, 0, 0};
  // On failure pid_ stays -1, so started() reports it.
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    // Only a session leader without a terminal can take one as its controlling terminal, so this
    // has to precede the ioctl. Ctrl+C and hang-up signals depend on it.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    if (slave_ > 2) close(slave_);
    setenv("TERM", term.c_str(), 1);
    // Set before the loop so that an entry in env can replace or remove it.
    setenv("OVRA_HISTORY", "", 1);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    execl(binary.c_str(), "ovra", "console", static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit skips the exit handlers and buffers
    // copied from the test process.
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyConsole::~PtyConsole() {
  // Once the child has been waited for, its number may belong to another process, so it is not
  // signalled again.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

termios PtyConsole::Attributes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

bool PtyConsole::pump(milliseconds timeout) {
  if (master_ < 0) {
    // Sleeping keeps the callers' loops from spinning after HangUp has closed the master side.
    std::this_thread::sleep_for(timeout);
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  answerQueries();
  return true;
}

void PtyConsole::answerQueries() {
  // A request may straddle two reads; only complete ones are answered.
  static constexpr std::string_view kRequest = "\x1b[6n";
  size_t at;
  while ((at = out_.find(kRequest, scanned_)) != std::string::npos) {
    scanned_ = at + kRequest.size();
    queries_++;
    // The position is a fixed row 3, column 1, not the real one; the console only needs a
    // well-formed answer.
    static constexpr std::string_view kReply = "\x1b[3;1R";
    if (write(master_, kReply.data(), kReply.size()) < 0) return;
  }
  if (out_.size() >= kRequest.size()) {
    // Leaves the last three bytes to be searched again, since they may begin a four-byte request.
    // With 10 bytes and no request the next search starts at 7; if a request ended at 10, max
    // keeps it there, so it is not counted twice.
    scanned_ = std::max(scanned_, out_.size() - (kRequest.size() - 1));
  }
}

bool PtyConsole::WaitFor(std::string_view want, size_t from, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (out_.size() < from || out_.find(want, from) == std::string::npos) {
    // Recomputed in each round, so output that trickles in cannot extend the deadline.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    pump(left);
  }
  return true;
}

bool PtyConsole::Key(std::string_view bytes) {
  // Read before the write, so an answer to these bytes cannot be missed. One new request is
  // enough, even when several lines are sent at once.
  int before = queries_;
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  auto deadline = steady_clock::now() + milliseconds(10000);
  while (queries_ == before) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    pump(left);
  }
  return true;
}

void PtyConsole::KeyNoRedraw(std::string_view bytes) {
  if (write(master_, bytes.data(), bytes.size()) < 0) return;
  // Reading goes on during the pause, so output is collected and requests are answered meanwhile.
  auto until = steady_clock::now() + milliseconds(200);
  while (steady_clock::now() < until) pump(milliseconds(20));
}

int PtyConsole::WaitExit(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (!exited_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (steady_clock::now() >= deadline) return -1;
    // The output has to be drained while waiting: a child blocked on a full terminal buffer would
    // never exit.
    pump(milliseconds(20));
  }
  // Collects what the console wrote just before it ended.
  while (pump(milliseconds(0))) {
  }
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void PtyConsole::HangUp() {
  close(master_);
  // Marks the descriptor as closed for pump and for the destructor, which would otherwise close it
  // again.
  master_ = -1;
}

// Needs a started console that has not been waited for yet: kill with -1 would address every
// process the user may signal.
void PtyConsole::Signal(int sig) { kill(pid_, sig); }

}  // namespace ovra::terminal_test
