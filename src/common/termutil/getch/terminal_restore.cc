#include "common/termutil/getch/terminal_restore.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

namespace ovra::common::termutil::getch {
namespace {

// Read from signal handlers: the flag is a lock-free atomic, and the fd and
// attributes are written only while it is false.
std::atomic<bool> gArmed{false};
int gFd = -1;
termios gSaved;

constexpr int kFatalSignals[] = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE,  SIGILL};
struct sigaction gPrevious[NSIG];

void restoreNow() {
  if (gArmed.exchange(false)) tcsetattr(gFd, TCSANOW, &gSaved);
}

void onFatalSignal(int sig) {
  // The interrupted code may be about to read errno; a previous handler that
  // returns (instead of ending the process) must find it unchanged.
  const int savedErrno = errno;
  restoreNow();
  // Hand the signal to whatever handled it before (usually the default
  // action, which ends the process); it is delivered once this returns.
  sigaction(sig, &gPrevious[sig], nullptr);
  raise(sig);
  errno = savedErrno;
}

void installHandlers() {
  atexit(restoreNow);
  for (int sig : kFatalSignals) {
    struct sigaction prev;
    if (sigaction(sig, nullptr, &prev) != 0) continue;
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) continue;
    gPrevious[sig] = prev;
    struct sigaction sa = {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void ArmTerminalRestore(int fd, const termios& saved) {
  static std::once_flag once;
  std::call_once(once, installHandlers);
  gArmed.store(false);
  gFd = fd;
  gSaved = saved;
  gArmed.store(true);
}

void DisarmTerminalRestore() { gArmed.store(false); }

}  // namespace ovra::common::termutil::getch
