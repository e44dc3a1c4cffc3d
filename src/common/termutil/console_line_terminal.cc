#include "common/termutil/console_line_terminal.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/stringutil/runes.h"
#include "common/termutil/getch/getch.h"

namespace ovra::common::termutil {
namespace {

// A terminal built without a key reader hook works in plain line mode; this
// is the error that selects it.
inline const ErrorKind ErrRawKeyInputUnavailable{"raw key input is not available"};

class consoleLineTerminal final : public ConsoleLineTerminal {
 public:
  consoleLineTerminal(fileutil::Writer& console, TerminalHooks hooks)
      : console_(console), hooks_(std::move(hooks)) {}

  void AddKeyHandler(KeyHandler handler) override { handlers_.push_back(std::move(handler)); }

  LineResult NextLine() override { return NextLinePrompt(prompt_, 0); }

  LineResult NextLinePrompt(std::string_view prompt, char32_t echo) override {
    console_.Write(prompt);
    if (fallback_) return nextPlainLine(echo);
    return nextEditedLine(prompt, echo);
  }

  Error StartTerm() override {
    Error err = hooks_.getchStart ? hooks_.getchStart() : AsError(ErrRawKeyInputUnavailable);
    if (err) fallback_ = true;
    started_ = true;
    return nullptr;
  }

  void StopTerm() override {
    if (hooks_.getchStop) hooks_.getchStop();
  }

  fileutil::WriteResult Write(std::string_view bytes) override { return console_.Write(bytes); }

  void WriteString(std::string_view text) override { console_.Write(text); }

  void SetPrompt(std::string_view prompt) override { prompt_ = prompt; }

  bool IsRawMode() const override { return started_ && !fallback_; }

  void DropPendingInput() override {
    pending_.clear();
    skipNewline_ = false;
  }

 private:
  static constexpr char32_t kCtrlC = 3;

  LineResult nextPlainLine(char32_t echo) {
    if (echo != 0) return {"", AsError(ErrCannotMaskInput)};
    if (!lineReader_) {
      if (!hooks_.stdin) return {"", AsError(ErrEndOfInput)};
      lineReader_ = std::make_unique<LineReader>(*hooks_.stdin);
    }
    LineReader::Line line = lineReader_->Next();
    switch (line.status) {
      case LineReader::Status::kLine:
        return {std::move(line.text), nullptr};
      case LineReader::Status::kTooLong:
        // The whole overlong line has been skipped; it reads as empty text
        // and the next call starts exactly at the following line.
        return {"", nullptr};
      case LineReader::Status::kError:
        return {"", line.error};
      case LineReader::Status::kEnd:
        break;
    }
    return {"", AsError(ErrEndOfInput)};
  }

  // What inserting pasted text did to the line.
  enum class Pasted { kMore, kLineEnd, kInterrupt };

  // Inserts `text` at the cursor up to its first line end ("\r", "\n" or
  // "\r\n"), which ends the line; what follows waits in pending_. Ctrl+C in
  // the text drops the line and the rest of the text.
  Pasted insertPasted(std::u32string_view text, std::u32string& buf, size_t& cursorPos) {
    for (size_t i = 0; i < text.size(); i++) {
      char32_t c = text[i];
      if (c == U'\r' || c == U'\n') {
        size_t next = i + 1;
        if (c == U'\r' && next < text.size() && text[next] == U'\n') next++;
        // A line end split between two reads: its "\n" comes first in the next.
        skipNewline_ = c == U'\r' && next == text.size();
        pending_ = text.substr(next);
        return Pasted::kLineEnd;
      }
      if (c == kCtrlC) {
        pending_.clear();
        return Pasted::kInterrupt;
      }
      buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(cursorPos++), c);
    }
    return Pasted::kMore;
  }

  // Shows the whole line, marks it as dropped and starts a new one.
  LineResult interrupted(std::string_view prompt, const std::u32string& buf, size_t lastWrite,
                         char32_t echo) {
    pending_.clear();
    output(prompt, buf, buf.size(), lastWrite, echo);
    console_.Write("^C\n");
    return {"", AsError(ErrLineInterrupted)};
  }

  LineResult finished(const std::u32string& buf, Error err) {
    console_.Write("\n");
    return {stringutil::RuneSliceToString(buf), std::move(err)};
  }

  LineResult nextEditedLine(std::string_view prompt, char32_t echo) {
    std::u32string buf;
    size_t cursorPos = 0;
    size_t lastWrite = 0;
    Error err;
    if (!pending_.empty()) {
      // The lines pasted after an earlier one come first, as if typed now.
      std::u32string text = std::move(pending_);
      pending_.clear();
      skipNewline_ = false;
      Pasted p = insertPasted(text, buf, cursorPos);
      if (p == Pasted::kInterrupt) return interrupted(prompt, buf, lastWrite, echo);
      lastWrite = output(prompt, buf, cursorPos, lastWrite, echo);
      if (p == Pasted::kLineEnd) return finished(buf, nullptr);
    }
    while (true) {
      getch::KeyEventResult r = hooks_.getchGetch
                                    ? hooks_.getchGetch()
                                    : getch::KeyEventResult{{}, AsError(ErrEndOfInput)};
      if (r.error) {
        if (dynamic_cast<const getch::UnknownEscapeSequenceError*>(r.error.get()) != nullptr) {
          continue;
        }
        err = r.error;
        break;
      }
      const getch::KeyEvent& e = r.event;
      std::u32string pasted =
          e.RawBuf.empty() ? std::u32string() : stringutil::StringToRuneSlice(e.RawBuf);
      bool skip = skipNewline_;
      skipNewline_ = false;
      if (skip) {
        // The "\n" of a "\r\n" whose "\r" ended the previous line.
        if (pasted.empty() && e.Rune == U'\n') continue;
        if (!pasted.empty() && pasted[0] == U'\n') pasted.erase(0, 1);
        if (!e.RawBuf.empty() && pasted.empty()) continue;
      }

      bool handled = false;
      Error lastHandlerErr;
      for (const KeyHandler& h : handlers_) {
        KeyHandlerResult res = h(e, buf, cursorPos);
        if (res.replacement) {
          buf = std::move(*res.replacement);
          cursorPos = res.cursor ? std::min(*res.cursor, buf.size()) : buf.size();
        }
        if (res.handled) {
          handled = true;
          err = res.error;
          break;
        }
        lastHandlerErr = res.error;
      }
      if (handled) {
        lastWrite = output(prompt, buf, cursorPos, lastWrite, echo);
        if (err) break;
        continue;
      }
      if (lastHandlerErr) {
        err = lastHandlerErr;
        break;
      }

      if (!pasted.empty()) {
        // Several characters in one read: pasted text, line ends included.
        Pasted p = insertPasted(pasted, buf, cursorPos);
        if (p == Pasted::kInterrupt) return interrupted(prompt, buf, lastWrite, echo);
        lastWrite = output(prompt, buf, cursorPos, lastWrite, echo);
        if (p == Pasted::kLineEnd) break;
        continue;
      }
      if (e.Rune == kCtrlC) return interrupted(prompt, buf, lastWrite, echo);
      if (e.Rune == U'\n') {
        // A line end on its own, as pasted text with "\n" line ends can end.
        output(prompt, buf, cursorPos, lastWrite, echo);
        break;
      }
      if (e.Rune != 0) {
        buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(cursorPos++), e.Rune);
      } else if (e.Code == getch::kKeyArrowLeft) {
        if (cursorPos > 0) cursorPos--;
      } else if (e.Code == getch::kKeyArrowRight) {
        if (cursorPos < buf.size()) cursorPos++;
      } else if (e.Code == getch::kKeyEnd) {
        cursorPos = buf.size();
      } else if (e.Code == getch::kKeyHome) {
        cursorPos = 0;
      } else if (e.Code == getch::kKeyDelete) {
        if (cursorPos < buf.size()) buf.erase(cursorPos, 1);
      } else if (e.Code == getch::kKeyBackspace) {
        if (cursorPos > 0) buf.erase(--cursorPos, 1);
      } else if (e.Code.empty() && !e.Ctrl && !e.Alt && !e.Shift) {
        buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(cursorPos++), U' ');
      }
      if (e.Rune != 4) lastWrite = output(prompt, buf, cursorPos, lastWrite, echo);
      if (e.Code == getch::kKeyEnter) {
        skipNewline_ = true;
        break;
      }
      if (e.Rune == 4) break;
    }
    return finished(buf, std::move(err));
  }

  // Redraws the line over what the previous redraw wrote and puts the
  // cursor back in place; returns the columns written.
  size_t output(std::string_view prompt, const std::u32string& buf, size_t cursorPos,
                size_t toClear, char32_t echo) {
    size_t promptLen = stringutil::StringToRuneSlice(prompt).size();
    std::string out = "\r";
    out.append(toClear, ' ');
    out.push_back('\r');
    out.append(prompt);
    if (echo != 0) {
      out += stringutil::RuneSliceToString(std::u32string(buf.size(), echo));
    } else {
      out += stringutil::RuneSliceToString(buf);
    }
    console_.Write(out);
    int col = 0, row = 0;
    if (hooks_.cursorPosition && !hooks_.cursorPosition(&col, &row) && hooks_.setCursorPosition) {
      // A cursor left where the text ended is only a cosmetic fault.
      (void)hooks_.setCursorPosition(static_cast<int>(promptLen + cursorPos), row);
    }
    return buf.size() + promptLen;
  }

  fileutil::Writer& console_;
  TerminalHooks hooks_;
  std::string prompt_ = ">>>";
  bool fallback_ = false;
  bool started_ = false;
  std::vector<KeyHandler> handlers_;
  // Raw mode: pasted text after the line end that ended the previous line.
  std::u32string pending_;
  // The previous line ended with "\r"; a "\n" right after belongs to it.
  bool skipNewline_ = false;
  std::unique_ptr<LineReader> lineReader_;  // plain line mode; made on first use
};

}  // namespace

TerminalHooks DefaultTerminalHooks() {
  TerminalHooks h;
  h.getchStart = [] { return getch::Start(); };
  h.getchGetch = [] { return getch::Getch(); };
  h.getchStop = [] { getch::Stop(); };
  h.cursorPosition = [](int* col, int* row) {
    getch::CursorPositionResult p = getch::CursorPosition();
    *col = p.col;
    *row = p.row;
    return p.error;
  };
  h.setCursorPosition = [](int col, int row) {
    getch::SetCursorPosition(col, row);
    return Error();
  };
  h.stdin = std::make_shared<FdReader>(STDIN_FILENO);
  return h;
}

std::shared_ptr<ConsoleLineTerminal> NewConsoleLineTerminal(fileutil::Writer& console,
                                                            TerminalHooks hooks) {
  return std::make_shared<consoleLineTerminal>(console, std::move(hooks));
}

}  // namespace ovra::common::termutil
