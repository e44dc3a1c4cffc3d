#include "common/termutil/getch/getch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "common/termutil/getch/key_table.h"
#include "value/format.h"

namespace ovra::common::termutil::getch {
namespace {

// The active reader. Deliberately not destroyed at exit: exit() may come from
// another thread while the console waits for a key, and the exit handler of
// terminal_restore puts the terminal back without it.
KeyReader* g = nullptr;

Error openError(int err) {
  return NewError(Format("open /dev/tty: %s", std::string_view(strerror(err))));
}

}  // namespace

Error Start() {
  if (g) return nullptr;
  const char* term = getenv("TERM");
  DetectTerminalResult d = DetectTerminal(term ? term : "");
  if (d.error) return d.error;
  if (!isatty(STDIN_FILENO)) return AsError(ErrStdinNotTerminal);
  int inFd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (inFd < 0) return openError(errno);
  int outFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (outFd < 0) {
    int err = errno;
    close(inFd);
    return openError(err);
  }
  AttachResult a = KeyReader::Attach(inFd, outFd, *d.keys);
  if (a.error) return a.error;
  g = a.reader.release();
  return nullptr;
}

KeyEventResult Getch() {
  if (!g) return {};
  return g->GetKey();
}

void Stop() {
  if (!g) return;
  g->Close();
  delete g;
  g = nullptr;
}

CursorPositionResult CursorPosition() {
  if (!g) return {0, 0, nullptr};
  return g->CursorPosition();
}

void SetCursorPosition(int x, int y) {
  if (g) (void)g->SetCursorPosition(x, y);  // callers of this form ask for no error
}

void SetInterruptHandler(void (*handler)()) {
  if (g) g->SetInterruptHandler(handler);
}

}  // namespace ovra::common::termutil::getch
