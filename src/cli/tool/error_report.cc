#include "cli/tool/error_report.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "interpreter/function.h"
#include "parser/parse_error.h"
#include "util/runtime_error.h"
#include "value/format.h"

namespace ovra::cli::tool {
namespace {

// A position in a file; `origin` is null when the code was not read from one.
// A parse error's place may lack a line: the input ended before a token
// that was needed, which is a place too (the end).
struct Place {
  parser::SourceTextPtr origin;
  int line = 0;
  int pos = 0;
  bool parse = false;
  bool operator==(const Place& o) const {
    return origin == o.origin && line == o.line && pos == o.pos;
  }
};

bool located(const Place& p) { return p.origin != nullptr && (p.line != 0 || p.parse); }

// The places an error went through, innermost first: where it was raised,
// the calls it left unchanged, and for an error that a call wrapped, that
// call and onwards the same way for the wrapping error.
std::vector<Place> placesOf(const Error& err) {
  std::vector<const util::RuntimeError*> levels;  // outermost first
  const parser::ParseError* parse = nullptr;
  const util::PlacedError* placed = nullptr;
  for (const Error* e = &err; *e;) {
    if (const util::RuntimeError* rt = util::AsRuntimeError(*e)) {
      levels.push_back(rt);
      e = &rt->Cause();
      continue;
    }
    // A parse error reaches a call when a function imports a broken module.
    parse = parser::AsParseError(*e);
    placed = dynamic_cast<const util::PlacedError*>(e->get());
    break;
  }

  std::vector<Place> places;
  if (parse != nullptr) {
    places.push_back(Place{parse->Origin(), parse->Line(), parse->Pos(), true});
  }
  if (placed != nullptr) places.push_back(Place{placed->Origin(), placed->Line(), placed->Pos()});
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    const util::RuntimeError& rt = **it;
    Place raised{rt.Origin(), rt.Line(), rt.Pos()};
    places.push_back(raised);
    std::vector<Place> passed;  // outermost first, as the error keeps them
    for (const util::CallSite* c = rt.Callers().get(); c != nullptr; c = c->inner.get()) {
      passed.push_back(Place{c->origin, c->line, c->pos});
    }
    // A raise is made at the name of its own call, which is no caller.
    if (!passed.empty() && passed.back() == raised) passed.pop_back();
    places.insert(places.end(), passed.rbegin(), passed.rend());
  }
  return places;
}

// Line `n` (from 1) of `text`, without its line end; false when the text
// has fewer lines.
bool lineOf(std::string_view text, int n, std::string_view* out) {
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
  if (start > text.size()) return false;
  size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  *out = line;
  return true;
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// A place that exists in its text: a position after the end of input (or
// without a line, as the parser reports a missing token) moves to just after
// the last character of the last line that is not blank.
Place realPlace(const Place& p) {
  std::string_view text = p.origin->Text;
  std::string_view line;
  if (p.line >= 1 && p.pos >= 1 && lineOf(text, p.line, &line)) return p;
  Place end{p.origin, 1, 1, p.parse};
  int n = 1;
  for (size_t start = 0; start <= text.size(); ++n) {
    size_t nl = text.find('\n', start);
    std::string_view candidate = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (candidate.ends_with('\r')) candidate.remove_suffix(1);
    if (!isBlank(candidate)) {
      end = Place{p.origin, n, static_cast<int>(candidate.size()) + 1, p.parse};
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return end;
}

// The caret line under column `pos` of `line`: tabs are kept so that the
// caret lines up in a terminal, and a character of several bytes takes one
// column.
std::string caretLine(std::string_view line, int pos) {
  std::string out;
  size_t width = static_cast<size_t>(pos - 1);
  for (size_t i = 0; i < width; ++i) {
    if (i >= line.size()) {
      out.push_back(' ');
      continue;
    }
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\t') {
      out.push_back('\t');
    } else if ((c & 0xC0) != 0x80) {
      out.push_back(' ');
    }
  }
  out.push_back('^');
  return out;
}

std::string placeText(const Place& p) { return Format("%s:%d:%d", p.origin->Path, p.line, p.pos); }

// The start of the character that byte `i` of `line` belongs to.
size_t charStart(std::string_view line, size_t i) {
  while (i > 0 && i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The source line and caret lines for column `pos` of `line`, indented. A
// long line (generated code on one line) is cut to a window around the
// column; control characters print as "?" so that the line cannot move the
// cursor or recolour the terminal.
std::string sourceLines(std::string_view line, int pos) {
  constexpr size_t kWindow = kMaxShownLineBytes / 2;
  size_t col = static_cast<size_t>(pos - 1);
  std::string_view shown = line;
  std::string before;
  std::string after;
  if (line.size() > kMaxShownLineBytes) {
    size_t from = charStart(line, col > kWindow ? col - kWindow : 0);
    size_t to = charStart(line, std::min(line.size(), from + kMaxShownLineBytes));
    if (to < line.size()) after = "...";
    if (from > 0) before = "...";
    shown = line.substr(from, to - from);
    col -= from;
  }
  std::string text = before;
  for (char c : shown) {
    unsigned char u = static_cast<unsigned char>(c);
    text.push_back((u < 0x20 && u != '\t') || u == 0x7F ? '?' : c);
  }
  text += after;
  return "    " + text + "\n    " + std::string(before.size(), ' ') +
         caretLine(shown, static_cast<int>(col) + 1) + "\n";
}

}  // namespace

std::string ErrorLocationLines(const Error& given) {
  if (!given) return "";
  // A `return` outside any function travels as a carrier that makes its
  // runtime error only when asked.
  Error err = given;
  if (const interpreter::returnValue* ret = interpreter::AsReturnValue(given)) {
    err = ret->RuntimeError();
  }
  // Places without a file (code from the console) cannot be shown.
  std::vector<Place> places;
  for (const Place& p : placesOf(err)) {
    if (located(p)) places.push_back(p);
  }
  if (places.empty()) return "";

  Place at = realPlace(places[0]);
  std::string out = "  at " + placeText(at) + "\n";
  std::string_view line;
  // A blank line (the end of an empty file) has nothing to point at.
  if (lineOf(at.origin->Text, at.line, &line) && !isBlank(line)) out += sourceLines(line, at.pos);

  int printed = 0;
  size_t i = 1;
  while (i < places.size()) {
    size_t same = i + 1;
    while (same < places.size() && places[same] == places[i]) ++same;
    if (printed == kMaxReportedCalls) {
      out += Format("  ... %d more calls\n", static_cast<int64_t>(places.size() - i));
      break;
    }
    out += "  called from " + placeText(places[i]);
    if (same - i > 1) out += Format(" (%d times)", static_cast<int64_t>(same - i));
    out += "\n";
    ++printed;
    i = same;
  }
  return out;
}

std::string ErrorReport(const Error& err) {
  return Format("Error: %v\n", ErrorText(err)) + ErrorLocationLines(err);
}

}  // namespace ovra::cli::tool
