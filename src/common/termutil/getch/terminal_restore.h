// Puts the terminal back the way it was found, however the process ends.
//
// Raw mode outlives the process unless someone restores it, which leaves the
// user's shell without echo. The key reader restores on Stop; this guard
// covers the other ways out: exit() and a return from main without Stop
// (atexit), and the fatal signals that end a process by default. Only one
// terminal is guarded at a time, which is all the key reader ever uses.
#ifndef OVRA_COMMON_TERMUTIL_GETCH_TERMINAL_RESTORE_H_
#define OVRA_COMMON_TERMUTIL_GETCH_TERMINAL_RESTORE_H_

#include <termios.h>

namespace ovra::common::termutil::getch {

// Remembers `saved` as the attributes to write back to `fd` if the process
// ends while armed. Installs the exit and signal handlers on first use;
// signals that the process ignores stay ignored. Caller's thread only.
void ArmTerminalRestore(int fd, const termios& saved);

// Forgets the armed terminal (after a regular restore).
void DisarmTerminalRestore();

}  // namespace ovra::common::termutil::getch

#endif  // OVRA_COMMON_TERMUTIL_GETCH_TERMINAL_RESTORE_H_
