// Raw key input of the console: one process-wide key reader on the
// controlling terminal, started and stopped by the line terminal.
//
// All functions are for the console's thread only; the reader's own
// listener thread never touches the module state.
#ifndef OVRA_COMMON_TERMUTIL_GETCH_GETCH_H_
#define OVRA_COMMON_TERMUTIL_GETCH_GETCH_H_

#include "common/termutil/getch/key_event.h"
#include "common/termutil/getch/key_reader.h"
#include "value/error.h"

namespace ovra::common::termutil::getch {

// Raw key input needs standard input to be the terminal: keys typed there are
// what the console reads, and piped input must stay plain lines.
inline const ErrorKind ErrStdinNotTerminal{"Standard input is not a terminal"};

// Starts the reader on "/dev/tty" with the key set of TERM, unless one is
// active. Fails (leaving the terminal as it was) for an unset or unknown
// TERM, when standard input is no terminal, or when the terminal cannot be
// opened or put into raw mode.
Error Start();

// The next key event, waiting for it; with no active reader, no event and
// no error.
KeyEventResult Getch();

// Stops the active reader, if any, and restores the terminal.
void Stop();

// The cursor position (column from 0, row from 1) of the active reader;
// (0, 0, no error) without one.
CursorPositionResult CursorPosition();

// Moves the cursor with the active reader; does nothing without one.
void SetCursorPosition(int x, int y);

// KeyReader::SetInterruptHandler of the active reader; does nothing without
// one.
void SetInterruptHandler(void (*handler)());

}  // namespace ovra::common::termutil::getch

#endif  // OVRA_COMMON_TERMUTIL_GETCH_GETCH_H_
