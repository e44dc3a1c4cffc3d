/*
 * Turns a TERM value into one of four static sequence tables, and the bytes of a read into key
 * events against that table. DetectTerminal hands out a pointer to a table, which the caller
 * passes back with each DecodeKeyEvent call. Input that starts with an escape and goes on is
 * matched by position, and that position picks the key name from a parallel list; other input is
 * decoded as one character and classified by its code. No state is kept between calls: the caller
 * advances by the reported byte count.
 */
#include "common/termutil/getch/key_table.h"

#include <memory>
#include <utility>

#include "common/stringutil/runes.h"
#include "value/format.h"

namespace ovra::common::termutil::getch {
namespace {

// Rows: F1-F4, F5-F8, F9-F12, Insert Delete, Home x2 End x2, Page up and
// down, Up x2 Down x2, Left x2 Right x2.
// clang-format off
// Family X: xterm and the terminals that copy it.
constexpr KeySequences kSetX = {
    "OP", "OQ", "OR", "OS",
    "[15~", "[17~", "[18~", "[19~",
    "[20~", "[21~", "[23~", "[24~",
    "[2~", "[3~",
    "[H", "OH", "[F", "OF",
    "[5~", "[6~",
    "[A", "OA", "[B", "OB",
    "[D", "OD", "[C", "OC"};
// Family S: screen.
constexpr KeySequences kSetS = {
    "OP", "OQ", "OR", "OS",
    "[15~", "[17~", "[18~", "[19~",
    "[20~", "[21~", "[23~", "[24~",
    "[2~", "[3~",
    "[1~", "[1~", "[4~", "[4~",
    "[5~", "[6~",
    "[A", "OA", "[B", "OB",
    "[D", "OD", "[C", "OC"};
// Family R: rxvt and Eterm.
constexpr KeySequences kSetR = {
    "[11~", "[12~", "[13~", "[14~",
    "[15~", "[17~", "[18~", "[19~",
    "[20~", "[21~", "[23~", "[24~",
    "[2~", "[3~",
    "[7~", "[7~", "[8~", "[8~",
    "[5~", "[6~",
    "[A", "OA", "[B", "OB",
    "[D", "OD", "[C", "OC"};
// Family L: the Linux virtual console.
constexpr KeySequences kSetL = {
    "[[A", "[[B", "[[C", "[[D",
    "[[E", "[17~", "[18~", "[19~",
    "[20~", "[21~", "[23~", "[24~",
    "[2~", "[3~",
    "[1~", "[1~", "[4~", "[4~",
    "[5~", "[6~",
    "[A", "OA", "[B", "OB",
    "[D", "OD", "[C", "OC"};
// clang-format on

struct TermEntry {
  std::string_view name;
  const KeySequences* keys;
};

constexpr TermEntry kDefaultTermMappings[] = {
    {"Eterm", &kSetR}, {"rxvt-unicode", &kSetR},   {"rxvt-256color", &kSetR}, {"screen", &kSetS},
    {"xterm", &kSetX}, {"xterm-256color", &kSetX}, {"linux", &kSetL}};
// Tried in this order; the first name part found in TERM wins.
constexpr TermEntry kCompatibilityTermMappings[] = {
    {"xterm", &kSetX},  {"rxvt", &kSetR},   {"linux", &kSetL}, {"Eterm", &kSetR},
    {"screen", &kSetS}, {"cygwin", &kSetX}, {"st", &kSetX}};

// Runs parallel to KeySequences, so a reordering has to change this list and every family table
// together. A key with two sequences fills two neighbouring positions under one name, and either
// sequence gives the same code.
constexpr std::string_view kSequenceNames[kKeySequenceCount] = {
    "Key_F1",         "Key_F2",          "Key_F3",         "Key_F4",         "Key_F5",
    "Key_F6",         "Key_F7",          "Key_F8",         "Key_F9",         "Key_F10",
    "Key_F11",        "Key_F12",         "Key_INSERT",     "Key_DELETE",     "Key_HOME",
    "Key_HOME",       "Key_END",         "Key_END",        "Key_PAGE_UP",    "Key_PAGE_DOWN",
    "Key_ARROW_UP",   "Key_ARROW_UP",    "Key_ARROW_DOWN", "Key_ARROW_DOWN", "Key_ARROW_LEFT",
    "Key_ARROW_LEFT", "Key_ARROW_RIGHT", "Key_ARROW_RIGHT"};

constexpr char kEsc = 27;

// Code and flags of a single character.
void setSingleCharKey(char32_t c, KeyEvent* e) {
  e->Rune = c;
  if (c == 0) {
    e->Code = "Key_UNKNOWN";
  } else if (c == 9) {
    // Tab (9) and Enter (13) must be tested before the 1 to 26 range below, which would otherwise
    // name them Key_I and Key_M.
    e->Code = kKeyTab;
    e->Rune = 0;
    e->Ctrl = true;
  } else if (c == 13) {
    e->Code = kKeyEnter;
    e->Rune = 0;
    e->Ctrl = true;
  } else if (c >= 1 && c <= 26) {
    // Control characters count up from A: 3 gives 'A' + 3 - 1, so Key_C. Rune keeps the 3, which
    // is how the key reader recognises a waiting Ctrl+C.
    e->Code = std::string("Key_") + static_cast<char>('A' + c - 1);
    e->Ctrl = true;
  } else if (c == 27) {
    e->Code = kKeyEsc;
    e->Rune = 0;
  } else if (c >= '0' && c <= '9') {
    e->Code = std::string("Key_") + static_cast<char>(c);
  } else if (c >= 'A' && c <= 'Z') {
    e->Code = std::string("Key_") + static_cast<char>(c);
    e->Shift = true;
  } else if (c >= 'a' && c <= 'z') {
    e->Code = std::string("Key_") + static_cast<char>(c - 'a' + 'A');
  } else if (c == 127) {
    e->Code = kKeyBackspace;
    e->Rune = 0;
  } else {
    // Rune still holds the character, so a space or an accented letter reaches the caller despite
    // having no key name.
    e->Code = "Key_UNKNOWN";
  }
}

}  // namespace

DetectTerminalResult DetectTerminal(std::string_view term) {
  if (term.empty()) return {nullptr, AsError(ErrTermNotSet)};
  for (const TermEntry& t : kDefaultTermMappings) {
    if (t.name == term) return {t.keys, nullptr};
  }
  // "screen.xterm-256color" has no exact entry and takes the xterm table, because xterm is tried
  // before screen.
  for (const TermEntry& t : kCompatibilityTermMappings) {
    if (term.find(t.name) != std::string_view::npos) return {t.keys, nullptr};
  }
  return {nullptr, NewError(Format("Terminal %s is not supported", term))};
}

std::string_view KeySequenceName(size_t pos) { return kSequenceNames[pos]; }

KeyEventResult DecodeKeyEvent(std::string_view bytes, const KeySequences& keys, size_t* used) {
  KeyEventResult r;
  // Claims the whole input unless a sequence matches below. For non-empty input the count is thus
  // never zero, which the reader's decoding loop needs to finish.
  if (used) *used = bytes.size();
  if (bytes.empty()) return r;
  // The Esc key pressed alone arrives as a single byte and is handled as a plain character further
  // down.
  if (bytes[0] == kEsc && bytes.size() > 1) {
    std::string_view rest = bytes.substr(1);
    bool matched = false;
    for (size_t pos = 0; pos < kKeySequenceCount; pos++) {
      if (rest.starts_with(keys[pos])) {
        r.event.Rune = 0;
        r.event.Code = std::string(kSequenceNames[pos]);
        if (used) *used = 1 + keys[pos].size();
        // The extra 1 is the escape character, which the table leaves out: "[15~" uses 5 bytes.
        // Anything after it is left for the next call.
        matched = true;
      }
    }
    if (!matched) r.error = std::make_shared<UnknownEscapeSequenceError>(std::string(bytes));
    return r;
  }
  char32_t c = 0;
  size_t len = ovra::DecodeRune(bytes, 0, &c);
  // RawBuf gets the whole input, first character included, so pasted text travels as one event. It
  // stays empty for a single keystroke.
  if (bytes.size() > len) r.event.RawBuf = std::string(bytes);
  setSingleCharKey(c, &r.event);
  return r;
}

}  // namespace ovra::common::termutil::getch
