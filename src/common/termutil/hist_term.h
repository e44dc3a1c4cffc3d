// Line history for a console line terminal.
//
// The mixin wraps a terminal: every operation but NextLine goes straight to
// the wrapped one, NextLine remembers each line, and a key handler installed
// on the wrapped terminal brings remembered lines back with Up and Down.
// The history optionally persists in a file between runs (the console uses
// none). Used from the console's thread only.
#ifndef OVRA_COMMON_TERMUTIL_HIST_TERM_H_
#define OVRA_COMMON_TERMUTIL_HIST_TERM_H_

#include <functional>
#include <memory>
#include <string>

#include "common/termutil/console_line_terminal.h"
#include "value/error.h"

namespace ovra::common::termutil {

// Lines remembered before the oldest is dropped.
inline constexpr int DefaultHistoryBufferSize = 100;

struct AddHistoryMixinResult {
  std::shared_ptr<ConsoleLineTerminal> terminal;
  Error error;  // always empty: an unreadable history file is ignored
};

// Wraps `term`, remembering at most `capacity` lines. With a non-empty
// `histFile`, an existing file's lines are loaded first and the whole
// history is written back (mode 0600) after every line read. Only a regular
// file (or a name not yet taken) is used: anything else, and any read or
// write failure, costs the saving and nothing more. Lines for which
// `ignoreLine` returns true, and lines of only white space, are not
// remembered.
AddHistoryMixinResult AddHistoryMixin(std::shared_ptr<ConsoleLineTerminal> term,
                                      std::string histFile,
                                      std::function<bool(const std::string&)> ignoreLine,
                                      int capacity = DefaultHistoryBufferSize);

}  // namespace ovra::common::termutil

#endif  // OVRA_COMMON_TERMUTIL_HIST_TERM_H_
