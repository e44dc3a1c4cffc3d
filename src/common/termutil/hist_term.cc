/*
 * Adds a line history to a terminal by wrapping it and hooking its key handling. Two parties share
 * one state object: the wrapper, whose NextLine records finished lines and saves them, and the key
 * handler, which moves a position through the recorded lines on Up and Down and returns the text
 * to show. Recording a line puts that position back past the newest entry, so the next Up starts
 * there. File trouble is swallowed throughout, leaving the history in memory working.
 */
#include "common/termutil/hist_term.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/datautil/ring_buffer.h"
#include "common/stringutil/runes.h"

namespace ovra::common::termutil {
namespace {

// An empty string counts as blank too, so a read that returns no text adds nothing to the history.
bool isBlank(const std::string& s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// The history itself. The key handler on the wrapped terminal and the mixin
// share it, so neither outlives what it uses.
struct historyState {
  // A capacity of zero or less becomes 1, so the buffer has room for at least one line.
  historyState(std::string file, std::function<bool(const std::string&)> ignore, int capacity)
      : histFile(std::move(file)),
        history(static_cast<size_t>(capacity > 0 ? capacity : 1)),
        ignoreLine(std::move(ignore)) {}

  int count() const { return static_cast<int>(history.Size()); }

  // Positions 0 to n - 1 are recorded lines and n is the line being typed. With three lines, Up
  // goes from 3 to 2, the newest, and stops at 0. Keys that would leave the range, and both arrows
  // on an empty history, are returned unhandled.
  KeyHandlerResult handleKeyInput(const getch::KeyEvent& e, const std::u32string& buf) {
    KeyHandlerResult r;
    int n = count();
    if (e.Code == getch::kKeyArrowUp && historyPointer > 0) {
      // Saves the unfinished line only on leaving it; further Ups must not overwrite it with a
      // recalled entry.
      if (historyPointer == n) lastEntry = stringutil::RuneSliceToString(buf);
      historyPointer--;
      r.handled = true;
      r.replacement =
          stringutil::StringToRuneSlice(history.Get(static_cast<size_t>(historyPointer)));
    } else if (e.Code == getch::kKeyArrowDown && historyPointer < n - 1) {
      historyPointer++;
      r.handled = true;
      r.replacement =
          stringutil::StringToRuneSlice(history.Get(static_cast<size_t>(historyPointer)));
    } else if (e.Code == getch::kKeyArrowDown && historyPointer == n - 1) {
      historyPointer = n;
      // With nothing saved the newest entry stays on show.
      if (!lastEntry.empty()) {
        r.handled = true;
        r.replacement = stringutil::StringToRuneSlice(lastEntry);
      }
    }
    return r;
  }

  // Opens the history file without waiting (a FIFO or a device would block)
  // and keeps it only when it is a regular file; -1 otherwise.
  int openRegular(int flags) const {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal. The type is then
    // checked on the open descriptor, not the path, so the file checked is the file used.
    int fd = ::open(histFile.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void load() {
    if (histFile.empty()) return;
    int fd = openRegular(O_RDONLY);
    if (fd < 0) return;
    FdReader in(fd, histFile);
    LineReader lines(in);
    while (true) {
      LineReader::Line l = lines.Next();
      if (l.status == LineReader::Status::kEnd || l.status == LineReader::Status::kError) break;
      // Loaded lines go in without the blank and ignoreLine tests of NextLine. A read error ends
      // the loop but keeps the lines read so far.
      if (l.status == LineReader::Status::kLine) history.Add(std::move(l.text));
    }
    ::close(fd);
    // Set after loading, so the first Up brings back the last line of the file.
    historyPointer = count();
  }

  void save() const {
    std::string data;
    bool first = true;
    for (const std::string& line : history.Slice()) {
      // Newlines go between lines, with none at the end: "a" and "b" are written as the three
      // bytes "a\nb".
      if (!first) data.push_back('\n');
      data += line;
      first = false;
    }
    // Not O_TRUNC at open: a file that turns out not to be regular is left
    // as it is.
    int fd = openRegular(O_WRONLY | O_CREAT);
    if (fd < 0) return;
    // The history may hold what was typed as secrets: owner only, also for a
    // file that existed with wider permissions.
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return;
    }
    // Permissions were narrowed before this write, so the new contents never sit in a file with
    // the old, wider mode.
    fileutil::FdWriter(fd).Write(data);
    ::close(fd);
  }

  const std::string histFile;
  datautil::RingBuffer<std::string> history;
  // Ranges from 0 to count(); the value count() means that no recorded line is selected.
  int historyPointer = 0;
  std::string lastEntry;
  const std::function<bool(const std::string&)> ignoreLine;
};

class historyLineTerminalMixin final : public ConsoleLineTerminal {
 public:
  historyLineTerminalMixin(std::shared_ptr<ConsoleLineTerminal> term,
                           std::shared_ptr<historyState> state)
      : term_(std::move(term)), state_(std::move(state)) {}

  LineResult NextLine() override {
    LineResult r = term_->NextLine();
    if (!isBlank(r.text) && !(state_->ignoreLine && state_->ignoreLine(r.text))) {
      state_->history.Add(r.text);
      state_->lastEntry.clear();
      // Taken after Add, since the count stops growing once the buffer is full. A blank or ignored
      // line skips this block and leaves the position and saved text as they were.
      state_->historyPointer = state_->count();
    }
    if (!state_->histFile.empty()) state_->save();
    return r;
  }

  void AddKeyHandler(KeyHandler handler) override { term_->AddKeyHandler(std::move(handler)); }
  // Goes around the history: text read through this call is neither recorded nor saved.
  LineResult NextLinePrompt(std::string_view prompt, char32_t echo) override {
    return term_->NextLinePrompt(prompt, echo);
  }
  Error StartTerm() override { return term_->StartTerm(); }
  void StopTerm() override { term_->StopTerm(); }
  fileutil::WriteResult Write(std::string_view bytes) override { return term_->Write(bytes); }
  void WriteString(std::string_view text) override { term_->WriteString(text); }
  void SetPrompt(std::string_view prompt) override { term_->SetPrompt(prompt); }
  bool IsRawMode() const override { return term_->IsRawMode(); }
  void DropPendingInput() override { term_->DropPendingInput(); }

 private:
  std::shared_ptr<ConsoleLineTerminal> term_;
  std::shared_ptr<historyState> state_;
};

}  // namespace

AddHistoryMixinResult AddHistoryMixin(std::shared_ptr<ConsoleLineTerminal> term,
                                      std::string histFile,
                                      std::function<bool(const std::string&)> ignoreLine,
                                      int capacity) {
  auto state = std::make_shared<historyState>(std::move(histFile), std::move(ignoreLine), capacity);
  // The handler holds its own reference to the state, and the state holds none to the terminal, so
  // no ownership cycle arises.
  term->AddKeyHandler([state](const getch::KeyEvent& e, const std::u32string& buf, size_t) {
    return state->handleKeyInput(e, buf);
  });
  state->load();
  return {std::make_shared<historyLineTerminalMixin>(std::move(term), std::move(state)), nullptr};
}

}  // namespace ovra::common::termutil
