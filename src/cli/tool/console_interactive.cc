#include "cli/tool/console_interactive.h"

#include <stdlib.h>

#include <optional>

#include "cli/tool/console.h"
#include "cli/tool/console_complete.h"
#include "common/termutil/getch/getch.h"
#include "common/termutil/hist_term.h"
#include "interpreter/interrupt.h"
#include "parser/lexer.h"
#include "parser/parse_error.h"
#include "parser/parser.h"

namespace ovra::cli::tool {
namespace {

namespace termutil = common::termutil;
using Clock = std::chrono::steady_clock;

constexpr const char* kPrompt = ">>>";

bool isBlank(const std::string& s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// The byte at `line` and `pos` (both from 1) of `text`, or 0.
char byteAt(std::string_view text, int line, int pos) {
  size_t at = 0;
  for (int l = 1; l < line; l++) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return 0;
    at++;
  }
  if (pos < 1) return 0;
  at += static_cast<size_t>(pos - 1);
  return at < text.size() ? text[at] : 0;
}

// Runs one evaluation with Ctrl+C turned into an interrupt request, and
// reports whether it was interrupted.
template <typename Fn>
bool evaluateInterruptibly(Fn&& evaluate) {
  interpreter::ClearInterrupt();
  termutil::getch::SetInterruptHandler(&interpreter::RequestInterrupt);
  evaluate();
  termutil::getch::SetInterruptHandler(nullptr);
  bool interrupted = interpreter::InterruptRequested();
  interpreter::ClearInterrupt();
  return interrupted;
}

}  // namespace

std::string HistoryFilePath() {
  if (const char* file = getenv("OVRA_HISTORY")) return file;
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  std::string path = home;
  if (!path.ends_with('/')) path.push_back('/');
  return path + ".ovra_history";
}

bool IsIncompleteInput(std::string_view text, const Error& parseError) {
  const parser::ParseError* p = parser::AsParseError(parseError);
  if (p == nullptr) return false;
  // "Unexpected end" with a detail names a token left over after a complete
  // text, which no more text can fix.
  if (&p->Type() == &parser::ErrUnexpectedEnd) return p->Detail().empty();
  if (&p->Type() != &parser::ErrLexicalError) return false;
  if (p->Detail() == parser::kErrUnclosedComment) return true;
  // Only a raw string may hold line ends; the error points at its "r".
  return p->Detail() == parser::kErrUnclosedString && byteAt(text, p->Line(), p->Pos()) == 'r';
}

std::shared_ptr<termutil::ConsoleLineTerminal> PrepareConsoleTerminal(
    const ToolContext& ctx, std::shared_ptr<termutil::ConsoleLineTerminal> term,
    common::fileutil::Writer& out) {
  bool raw = term->IsRawMode();
  termutil::AddHistoryMixinResult hist =
      raw ? termutil::AddHistoryMixin(term, HistoryFilePath(), isExitLine, kHistoryFileEntries)
          : termutil::AddHistoryMixin(term, "", isExitLine);
  // The mixin never fails; without it the console still works.
  if (hist.error) return term;
  if (raw) hist.terminal->AddKeyHandler(NewCompletionHandler(ctx, out));
  return hist.terminal;
}

Error RunInteractiveConsole(ToolContext& ctx, termutil::ConsoleLineTerminal& term) {
  interpreter::SetInterruptible(true);
  std::string text;  // the lines of an incomplete program text so far
  std::optional<Clock::time_point> lastInterrupt;
  while (true) {
    term.SetPrompt(text.empty() ? kPrompt : kContinuationPrompt);
    termutil::LineResult r = term.NextLine();
    if (IsKind(r.error, termutil::ErrLineInterrupted)) {
      text.clear();
      Clock::time_point now = Clock::now();
      if (lastInterrupt && now - *lastInterrupt < kDoubleInterruptWindow) return nullptr;
      lastInterrupt = now;
      continue;
    }
    if (r.error) return r.error;
    lastInterrupt.reset();
    if (text.empty()) {
      if (isExitLine(r.text)) return nullptr;
      // Enter on an empty line, or a blank line of a paste, only prompts again.
      if (isBlank(r.text)) continue;
      if (IsIncompleteInput(r.text, parser::Parse(kConsoleSourceName, r.text).error)) {
        text = r.text;
        continue;
      }
      if (evaluateInterruptibly([&] { HandleConsoleLine(ctx, term, r.text); })) {
        term.DropPendingInput();
      }
      continue;
    }
    // Ctrl+D ends the console also in the middle of a text.
    if (r.text == "\x04") return nullptr;
    text += "\n";
    text += r.text;
    if (IsIncompleteInput(text, parser::Parse(kConsoleSourceName, text).error)) continue;
    std::string program = std::move(text);
    text.clear();
    if (evaluateInterruptibly([&] { HandleProgramLine(ctx, term, program); })) {
      term.DropPendingInput();
    }
  }
}

}  // namespace ovra::cli::tool
