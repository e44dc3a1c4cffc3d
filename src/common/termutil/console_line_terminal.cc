#include "common/termutil/console_line_terminal.h"

#include <unistd.h>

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
    return nullptr;
  }

  void StopTerm() override {
    if (hooks_.getchStop) hooks_.getchStop();
  }

  fileutil::WriteResult Write(std::string_view bytes) override { return console_.Write(bytes); }

  void WriteString(std::string_view text) override { console_.Write(text); }

 private:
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

  LineResult nextEditedLine(std::string_view prompt, char32_t echo) {
    std::u32string buf;
    size_t cursorPos = 0;
    size_t lastWrite = 0;
    Error err;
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

      bool handled = false;
      Error lastHandlerErr;
      for (const KeyHandler& h : handlers_) {
        KeyHandlerResult res = h(e, buf);
        if (res.replacement) {
          buf = std::move(*res.replacement);
          cursorPos = buf.size();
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

      if (e.Rune != 0) {
        if (!e.RawBuf.empty()) {
          for (char32_t c : stringutil::StringToRuneSlice(e.RawBuf)) buf.insert(buf.begin() + cursorPos++, c);
        } else {
          buf.insert(buf.begin() + cursorPos++, e.Rune);
        }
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
        buf.insert(buf.begin() + cursorPos++, U' ');
      }
      if (e.Rune != 4) lastWrite = output(prompt, buf, cursorPos, lastWrite, echo);
      if (e.Code == getch::kKeyEnter || e.Rune == 4) break;
    }
    console_.Write("\n");
    return {stringutil::RuneSliceToString(buf), err};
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
      hooks_.setCursorPosition(static_cast<int>(promptLen + cursorPos), row);
    }
    return buf.size() + promptLen;
  }

  fileutil::Writer& console_;
  TerminalHooks hooks_;
  std::string prompt_ = ">>>";
  bool fallback_ = false;
  std::vector<KeyHandler> handlers_;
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
