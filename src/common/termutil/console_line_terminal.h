// The console's line terminal: reads one line at a time and writes output.
//
// On a terminal that the raw key reader supports, the terminal edits the
// line itself, key by key, and lets installed key handlers (the history)
// take keys first. When raw key input cannot start, it falls back to plain
// line mode: whole lines from standard input, read through one buffered
// reader that lives as long as the terminal.
//
// The key reader and standard input are reached only through the hooks in
// `TerminalHooks`, so tests (and later the raw key reader) can replace them.
#ifndef OVRA_COMMON_TERMUTIL_CONSOLE_LINE_TERMINAL_H_
#define OVRA_COMMON_TERMUTIL_CONSOLE_LINE_TERMINAL_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/fileutil/writer.h"
#include "common/termutil/getch/key_event.h"
#include "common/termutil/line_reader.h"
#include "value/error.h"

namespace ovra::common::termutil {

// Reported by `NextLine` once standard input has ended in plain line mode,
// so that a console reading piped input stops instead of spinning.
inline const ErrorKind ErrEndOfInput{"end of input"};
// Plain line mode cannot hide typed characters.
inline const ErrorKind ErrCannotMaskInput{"Cannot mask input characters"};
// Ctrl+C in raw mode: the line being edited (and any pasted text not yet
// read) is dropped; NextLine returns empty text with this error.
inline const ErrorKind ErrLineInterrupted{"Line interrupted"};

// What a key handler decided about one key.
struct KeyHandlerResult {
  bool handled = false;
  std::optional<std::u32string> replacement;  // the new line, if any
  // Where the cursor goes in the replacement; its end when not given.
  std::optional<size_t> cursor;
  Error error;
};

// Gets each key event with the line as it stands and the cursor position in
// it (0 to its length), before built-in editing.
using KeyHandler = std::function<KeyHandlerResult(const getch::KeyEvent& e,
                                                  const std::u32string& buf, size_t cursor)>;

struct LineResult {
  std::string text;  // without line end
  Error error;
};

// The replaceable access to the key reader and standard input.
struct TerminalHooks {
  // Puts the terminal into raw key mode; an error selects plain line mode.
  std::function<Error()> getchStart;
  // The next key event (raw mode only).
  std::function<getch::KeyEventResult()> getchGetch;
  // Leaves raw key mode; called by StopTerm in either mode.
  std::function<void()> getchStop;
  // Where the cursor is (column from 0, row as the reader counts it) and how
  // to move it there, for the redraw in raw mode. An error skips the move.
  std::function<Error(int* col, int* row)> cursorPosition;
  std::function<Error(int col, int row)> setCursorPosition;
  // The byte source of plain line mode.
  std::shared_ptr<ByteReader> stdin;
};

// The process's standard input and the raw key reader on the controlling
// terminal (which fails to start, selecting plain line mode, where the
// terminal is unknown or standard input is no terminal).
TerminalHooks DefaultTerminalHooks();

// Operations in the order the rest of the console relies on. Used from one
// thread (the console's).
class ConsoleLineTerminal {
 public:
  virtual ~ConsoleLineTerminal() = default;
  // Appends a key handler; handlers run in the order added.
  virtual void AddKeyHandler(KeyHandler handler) = 0;
  // `NextLinePrompt(prompt, 0)` with the terminal's prompt (">>>" unless
  // SetPrompt changed it).
  virtual LineResult NextLine() = 0;
  // Writes the prompt, reads and edits one line. A non-zero `echo` shows
  // that character for every typed one (masked input; raw mode only).
  virtual LineResult NextLinePrompt(std::string_view prompt, char32_t echo) = 0;
  // Starts raw key input or falls back to plain line mode; never fails.
  virtual Error StartTerm() = 0;
  virtual void StopTerm() = 0;
  virtual fileutil::WriteResult Write(std::string_view bytes) = 0;
  virtual void WriteString(std::string_view text) = 0;
  // The prompt of NextLine from now on.
  virtual void SetPrompt(std::string_view prompt) = 0;
  // True after StartTerm put the terminal into raw key mode (the line
  // editor); false in plain line mode and before StartTerm.
  virtual bool IsRawMode() const = 0;
  // Raw mode takes text that arrives with line ends in it (a paste) as lines
  // typed one after another: NextLine returns the first, and the rest waits
  // for the following calls. This forgets what still waits.
  virtual void DropPendingInput() = 0;
};

// A terminal writing to `console` (which must outlive it), prompt ">>>".
std::shared_ptr<ConsoleLineTerminal> NewConsoleLineTerminal(
    fileutil::Writer& console, TerminalHooks hooks = DefaultTerminalHooks());

}  // namespace ovra::common::termutil

#endif  // OVRA_COMMON_TERMUTIL_CONSOLE_LINE_TERMINAL_H_
