/*
 * Drives a line-reading terminal without a real one: tests fill in TerminalHooks for input and
 * cursor control, and a StringWriter collects the output for comparison. PlainHooks lets the raw
 * start fail, which makes the terminal read whole lines from a scripted stdin. RawTerm lets it
 * succeed and feeds key events from a queue, so that editing, redraws, handlers, pastes and
 * interrupts can be followed key by key. StartTerm runs before lines are read, since its outcome
 * selects the mode.
 */
#include "common/termutil/console_line_terminal.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/termutil/getch/key_table.h"
#include "scripted_reader.h"

namespace ovra::common::termutil {
namespace {

using fileutil::StringWriter;
using getch::KeyEvent;
using getch::KeyEventResult;
using testing::ScriptedReader;

TerminalHooks PlainHooks(std::string input, size_t chunk = 1 << 16) {
  TerminalHooks h;
  // This failure is what selects plain line mode; StartTerm itself still returns no error.
  h.getchStart = [] { return NewError("no terminal"); };
  h.getchStop = [] {};
  h.stdin = std::make_shared<ScriptedReader>(std::move(input), chunk);
  return h;
}

TEST(PlainLineModeTest, ReadsEveryLineOfOneReadThenReportsEndOfInput) {
  StringWriter out;
  // The blank line must come back as empty text, and "last" must be returned although no newline
  // follows it, before the end of input is reported.
  auto term = NewConsoleLineTerminal(out, PlainHooks("1+2\n\n@syms a\nlast"));
  EXPECT_EQ(term->StartTerm(), nullptr) << "a failing raw start is not an error";
  std::vector<std::string> lines;
  LineResult r;
  // The bound keeps the test from running forever if the end is never reported.
  for (int i = 0; i < 10; i++) {
    r = term->NextLine();
    if (r.error) break;
    lines.push_back(r.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"1+2", "", "@syms a", "last"}));
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(IsKind(r.error, ErrEndOfInput));
  EXPECT_EQ(r.error->Text(), "end of input");
  // Four lines plus the call that meets the end make five prompts of three characters, fifteen in
  // all.
  EXPECT_EQ(out.Contents(), ">>>>>>>>>>>>>>>") << "one prompt per call, no echo of the line";
  // Further calls keep reporting the end.
  EXPECT_TRUE(IsKind(term->NextLine().error, ErrEndOfInput));
}

TEST(PlainLineModeTest, MaskedPromptFailsAfterWritingThePrompt) {
  StringWriter out;
  auto term = NewConsoleLineTerminal(out, PlainHooks("secret\n"));
  (void)term->StartTerm();
  // Plain mode refuses a mask character, but the prompt has already been written when it does.
  LineResult r = term->NextLinePrompt("Password: ", U'*');
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Text(), "Cannot mask input characters");
  EXPECT_EQ(out.Contents(), "Password: ");
  // The line was not consumed.
  EXPECT_EQ(term->NextLine().text, "secret");
}

TEST(PlainLineModeTest, OverlongLineReadsAsEmptyAndKeepsSync) {
  StringWriter out;
  // Ten bytes over the limit, and with a chunk size far below the line length. The whole line has
  // to be skipped up to its newline, or the next call would return leftover x characters instead
  // of "q".
  std::string longLine(kMaxLineBytes + 10, 'x');
  auto term = NewConsoleLineTerminal(out, PlainHooks("a\n" + longLine + "\nq\n", 1000));
  (void)term->StartTerm();
  EXPECT_EQ(term->NextLine().text, "a");
  LineResult r = term->NextLine();
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(term->NextLine().text, "q");
}

TEST(PlainLineModeTest, StopRunsTheStopHookAndWriteReportsCount) {
  StringWriter out;
  TerminalHooks h = PlainHooks("");
  int stops = 0;
  h.getchStop = [&stops] { stops++; };
  auto term = NewConsoleLineTerminal(out, std::move(h));
  (void)term->StartTerm();
  // The percent sign must come out unchanged, so the text may not be treated as a format string.
  fileutil::WriteResult w = term->Write("50%");
  EXPECT_EQ(w.count, 3u);
  term->WriteString(" done");
  term->StopTerm();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(out.Contents(), "50% done");
}

// Raw mode with a scripted key source.
KeyEvent Char(char32_t c) {
  KeyEvent e;
  e.Rune = c;
  // A printable character carries its value in Rune, and the code says nothing about which one it
  // is.
  e.Code = "Key_UNKNOWN";
  return e;
}
KeyEvent Named(const char* code) {
  KeyEvent e;
  e.Code = code;
  return e;
}
KeyEvent Enter() {
  KeyEvent e = Named(getch::kKeyEnter);
  e.Ctrl = true;
  return e;
}
KeyEvent CtrlD() {
  KeyEvent e;
  e.Code = "Key_D";
  e.Ctrl = true;
  // Ctrl+D sends the control character 4. It ends the line and also stays in it, so the result is
  // "\x04" and not an empty text.
  e.Rune = 4;
  return e;
}

// A terminal started in raw mode whose keys come from a script. The hooks capture this, so the
// object must stay where it was built and may not be copied or moved. The writer and the key queue
// are declared before term and are therefore destroyed after it.
struct RawTerm {
  StringWriter out;
  std::deque<KeyEventResult> keys;
  std::shared_ptr<ConsoleLineTerminal> term;
  std::vector<int> cursorMoves;

  explicit RawTerm(std::vector<KeyEventResult> script) : keys(script.begin(), script.end()) {
    TerminalHooks h;
    h.getchStart = [] { return Error(); };
    h.getchGetch = [this] {
      // An exhausted script yields an error, so a line without an Enter ends instead of waiting
      // for ever.
      if (keys.empty()) return KeyEventResult{{}, NewError("script ended")};
      KeyEventResult r = keys.front();
      keys.pop_front();
      return r;
    };
    h.getchStop = [] {};
    h.cursorPosition = [](int* col, int* row) {
      *col = 0;
      *row = 5;
      return Error();
    };
    // Columns are recorded for the tests to compare, and each move must stay on row 5, the one
    // cursorPosition reported.
    h.setCursorPosition = [this](int col, int row) {
      EXPECT_EQ(row, 5);
      cursorMoves.push_back(col);
      return Error();
    };
    term = NewConsoleLineTerminal(out, std::move(h));
    (void)term->StartTerm();
  }
};

std::vector<KeyEventResult> Keys(std::initializer_list<KeyEvent> events) {
  std::vector<KeyEventResult> out;
  for (const KeyEvent& e : events) out.push_back({e, nullptr});
  return out;
}

TEST(RawModeTest, EditingKeys) {
  struct Case {
    const char* name;
    std::vector<KeyEventResult> keys;
    const char* want;
  };
  // Left in "ab" puts the cursor at 1, so x lands between the letters. At an edge, Backspace,
  // Delete and Right do nothing, and the extra Right presses leave no gap. An event with neither
  // rune nor code inserts a space, while a named key without a rune, such as Key_F1, changes
  // nothing, so the code is what tells the two apart.
  const Case cases[] = {
      {"left then insert",
       Keys({Char('a'), Char('b'), Named(getch::kKeyArrowLeft), Char('x'), Enter()}), "axb"},
      {"home delete",
       Keys({Char('a'), Char('b'), Char('c'), Named(getch::kKeyHome), Named(getch::kKeyDelete),
             Enter()}),
       "bc"},
      {"backspace at column 0",
       Keys({Char('a'), Named(getch::kKeyHome), Named(getch::kKeyBackspace), Enter()}), "a"},
      {"backspace", Keys({Char('a'), Char('b'), Named(getch::kKeyBackspace), Enter()}), "a"},
      {"delete at end", Keys({Char('a'), Named(getch::kKeyDelete), Enter()}), "a"},
      {"right stops at end",
       Keys({Char('a'), Named(getch::kKeyArrowRight), Named(getch::kKeyArrowRight), Char('b'),
             Enter()}),
       "ab"},
      {"end key",
       Keys({Char('a'), Named(getch::kKeyHome), Named(getch::kKeyEnd), Char('z'), Enter()}), "az"},
      {"bare event inserts a space", Keys({Char('a'), KeyEvent{}, Char('b'), Enter()}), "a b"},
      {"other named keys change nothing", Keys({Char('a'), Named("Key_F1"), Enter()}), "a"},
      {"ctrl+d ends the line and is kept", Keys({CtrlD()}), "\x04"},
      {"non-ascii", Keys({Char(U'\u00e9'), Char(U'\u20ac'), Enter()}), "\xc3\xa9\xe2\x82\xac"},
  };
  for (const Case& c : cases) {
    RawTerm t(c.keys);
    LineResult r = t.term->NextLine();
    EXPECT_EQ(r.error, nullptr) << c.name;
    EXPECT_EQ(r.text, c.want) << c.name;
  }
}

TEST(RawModeTest, PastedTextInsertsEveryCharacter) {
  KeyEvent paste = Char('h');
  // A paste is one event whose Rune holds just the first character. RawBuf has the full text and
  // must take precedence, or "h" alone would be inserted.
  paste.RawBuf = "hello";
  RawTerm t(Keys({Char('<'), Char('>'), Named(getch::kKeyArrowLeft), paste, Enter()}));
  EXPECT_EQ(t.term->NextLine().text, "<hello>");
}

TEST(RawModeTest, RedrawShowsPromptAndTextUnchangedAndPlacesCursor) {
  RawTerm t(Keys({Char('%'), Char('d'), Named(getch::kKeyArrowLeft), Enter()}));
  EXPECT_EQ(t.term->NextLine().text, "%d");
  // Each key redraws the line: return, blanks over what was there, return, then prompt and text.
  // The blanks match the previous width, so there are none at first, 4 for ">>>%" and 5 for
  // ">>>%d". Enter redraws once more before the newline.
  EXPECT_EQ(t.out.Contents(),
            ">>>"
            "\r\r>>>%"
            "\r    \r>>>%d"
            "\r     \r>>>%d"
            "\r     \r>>>%d"
            "\n");
  // The column is the prompt length plus the cursor index: 3+1, 3+2, then 3+1 after Left, and the
  // same again for Enter.
  EXPECT_EQ(t.cursorMoves, (std::vector<int>{4, 5, 4, 4}));
}

TEST(RawModeTest, MaskedInputShowsEchoCharacter) {
  RawTerm t(Keys({Char('p'), Char('w'), Enter()}));
  LineResult r = t.term->NextLinePrompt("pw:", U'*');
  EXPECT_EQ(r.text, "pw");
  // One star is shown per character while the returned text is the real one. Blanking again
  // follows the shown width: 4 after "pw:*", 5 after "pw:**".
  EXPECT_EQ(t.out.Contents(), "pw:\r\rpw:*\r    \rpw:**\r     \rpw:**\n");
}

TEST(RawModeTest, UnknownEscapeIsSkippedOtherErrorsEndTheLine) {
  std::vector<KeyEventResult> keys = Keys({Char('a')});
  // This error is passed over and the line goes on, so "b" joins "a". The later plain error ends
  // the line, and the text typed so far is returned along with it.
  keys.push_back({{}, std::make_shared<getch::UnknownEscapeSequenceError>("\x1b[99~")});
  keys.push_back({Char('b'), nullptr});
  keys.push_back({{}, NewError("read failed")});
  RawTerm t(keys);
  LineResult r = t.term->NextLine();
  EXPECT_EQ(r.text, "ab");
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Text(), "read failed");
  // The bytes are listed in decimal: escape is 27, "[" is 91 and "A" is 65.
  EXPECT_EQ(getch::UnknownEscapeSequenceError("\x1b[A").Text(),
            "Unknown escape sequence: [27 91 65]");
}

TEST(RawModeTest, KeyHandlersRunFirstInOrder) {
  RawTerm t(Keys({Char('a'), Named(getch::kKeyArrowUp), Char('!'), Named("Key_F2"), Enter()}));
  std::vector<std::string> seen;
  // The first handler replaces the line on Up; the second never sees Up.
  t.term->AddKeyHandler([&seen](const KeyEvent& e, const std::u32string&, size_t) {
    seen.push_back("1:" + e.Code);
    KeyHandlerResult r;
    if (e.Code == getch::kKeyArrowUp) {
      r.handled = true;
      r.replacement = U"old";
    }
    return r;
  });
  t.term->AddKeyHandler([&seen](const KeyEvent& e, const std::u32string& buf, size_t) {
    seen.push_back("2:" + e.Code + ":" + std::to_string(buf.size()));
    return KeyHandlerResult{};
  });
  EXPECT_EQ(t.term->NextLine().text, "old!");
  // Handlers run before the key acts on the line, so the buffer size is still 0 when "a" arrives.
  // A handled key reaches neither later handlers nor the normal action, which is why no second
  // entry follows Up. The handler gave no cursor, so it lands behind "old" and "!" is added at the
  // end, taking the size from 3 to 4.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:Key_UNKNOWN", "2:Key_UNKNOWN:0", "1:Key_ARROW_UP",
                                            "1:Key_UNKNOWN", "2:Key_UNKNOWN:3", "1:Key_F2",
                                            "2:Key_F2:4", "1:Key_ENTER", "2:Key_ENTER:4"}));
}

TEST(RawModeTest, UnhandledKeyWithHandlerErrorEndsTheLine) {
  RawTerm t(Keys({Char('a'), Char('b'), Enter()}));
  t.term->AddKeyHandler([](const KeyEvent& e, const std::u32string&, size_t) {
    KeyHandlerResult r;
    // The error counts although the key is not marked as handled, and "b" is not inserted, so the
    // line returns as "a".
    if (e.Rune == 'b') r.error = NewError("handler failed");
    return r;
  });
  LineResult r = t.term->NextLine();
  EXPECT_EQ(r.text, "a");
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->Text(), "handler failed");
}

// The key event an xterm delivers for the bytes of one read.
KeyEventResult Read(std::string_view bytes) {
  // Going through the real decoder means that the tests using this cover decoding and editing
  // together; "\x1b[D", for example, has to arrive as Left.
  return getch::DecodeKeyEvent(bytes, *getch::DetectTerminal("xterm").keys);
}

// Lines returned by NextLine until the script ends; an interrupted line
// shows as "^C".
std::vector<std::string> ReadLines(RawTerm& t) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20; i++) {
    LineResult r = t.term->NextLine();
    // An interrupted line also carries an error, so this check must come before the general one,
    // which would stop the loop and lose the lines after it.
    if (IsKind(r.error, ErrLineInterrupted)) {
      EXPECT_EQ(r.text, "");
      lines.push_back("^C");
      continue;
    }
    if (r.error) break;  // the script ended
    lines.push_back(r.text);
  }
  return lines;
}

TEST(RawModeTest, CtrlCDropsTheLineAndTheNextLineReadsNormally) {
  RawTerm t({Read("a"), Read("b"), Read("\x1b[D"), Read("\x03"), Read("c"), Read("\r")});
  LineResult r = t.term->NextLine();
  EXPECT_TRUE(IsKind(r.error, ErrLineInterrupted)) << ErrorText(r.error);
  EXPECT_EQ(r.text, "");
  // The whole line stays on show, marked, and the cursor ends after it.
  EXPECT_TRUE(t.out.Contents().ends_with(">>>ab^C\n")) << t.out.Contents();
  // Left had put the cursor between a and b. The last move goes to column 5, three for the prompt
  // and two for "ab", so that "^C" is written behind the text and not over the b.
  EXPECT_EQ(t.cursorMoves.back(), 5);
  EXPECT_EQ(t.term->NextLine().text, "c");
}

TEST(RawModeTest, PastedLineEndsSplitTheTextIntoLines) {
  struct Case {
    const char* name;
    std::vector<KeyEventResult> keys;
    std::vector<std::string> want;
  };
  // One read can hold several lines; each call returns one and keeps the rest for the next. A
  // newline directly after a carriage return belongs to the same line end, even when it arrives in
  // the next read, so "a\r" then "\nb\r" gives no blank line. Ctrl+C also discards the rest of its
  // read, which loses c and d but not the later e. For a paste between "<" and ">", the first line
  // takes the text behind the cursor, giving "<1>", and "2" starts the next.
  const Case cases[] = {
      {"carriage returns", {Read("1+1\r2+2\r3"), Read("\r")}, {"1+1", "2+2", "3"}},
      {"newlines", {Read("a\nb\n")}, {"a", "b"}},
      {"both in one read", {Read("a\r\nb\r\n")}, {"a", "b"}},
      {"crlf split between reads", {Read("a\r"), Read("\nb\r")}, {"a", "b"}},
      {"lone newline after a carriage return",
       {Read("x\r"), Read("\n"), Read("y"), Read("\r")},
       {"x", "y"}},
      {"newline read on its own ends a line", {Read("p"), Read("\n")}, {"p"}},
      {"blank lines are kept", {Read("a\n\nb\n")}, {"a", "", "b"}},
      {"read beginning with a line end", {Read("\rx\r")}, {"", "x"}},
      {"ctrl+c drops the line and the rest",
       {Read("a\rb\x03"
             "c\rd\r"),
        Read("e\r")},
       {"a", "^C", "e"}},
      {"pasted into the middle of a line",
       {Read("<"), Read(">"), Read("\x1b[D"), Read("1\r2"), Read("\r")},
       {"<1>", "2"}},
  };
  for (const Case& c : cases) {
    RawTerm t(c.keys);
    EXPECT_EQ(ReadLines(t), c.want) << c.name;
  }
}

TEST(RawModeTest, EachPastedLineIsShownWithItsPrompt) {
  // A line end inside a read adds just the newline, without the extra redraw that a separate Enter
  // causes. The second line starts with nothing to blank out, so its width is counted afresh.
  RawTerm t({Read("1\r2\r")});
  ReadLines(t);
  // The third call finds the script ended.
  EXPECT_EQ(t.out.Contents(), ">>>\r\r>>>1\n>>>\r\r>>>2\n>>>\n");
}

TEST(RawModeTest, DropPendingInputForgetsTheRestOfAPaste) {
  RawTerm t({Read("a\rb\rc\r"), Read("d"), Read("\r")});
  EXPECT_EQ(t.term->NextLine().text, "a");
  // Drops the "b" and "c" left over from the first read. Keys not yet read are unaffected, so "d"
  // comes next.
  t.term->DropPendingInput();
  EXPECT_EQ(t.term->NextLine().text, "d");
}

TEST(RawModeTest, PromptAndModeAreReported) {
  RawTerm t({Read("x"), Read("\r")});
  EXPECT_TRUE(t.term->IsRawMode());
  t.term->SetPrompt("...");
  EXPECT_EQ(t.term->NextLine().text, "x");
  EXPECT_TRUE(t.out.Contents().starts_with("...\r\r...x")) << t.out.Contents();

  StringWriter out;
  auto plain = NewConsoleLineTerminal(out, PlainHooks("y\n"));
  EXPECT_FALSE(plain->IsRawMode()) << "not started";
  (void)plain->StartTerm();
  EXPECT_FALSE(plain->IsRawMode());
  plain->SetPrompt("...");
  EXPECT_EQ(plain->NextLine().text, "y");
  EXPECT_EQ(out.Contents(), "...");
}

TEST(RawModeTest, HandlerSeesTheCursorAndPlacesItInTheReplacement) {
  RawTerm t({Read("a"), Read("b"), Read("\x1b[D"), Read("\t"), Read("!"), Read("\r")});
  std::vector<size_t> cursors;
  t.term->AddKeyHandler([&cursors](const KeyEvent& e, const std::u32string&, size_t cursor) {
    cursors.push_back(cursor);
    KeyHandlerResult r;
    if (e.Code == getch::kKeyTab) {
      r.handled = true;
      // The cursor goes to index 3, behind "aXY", so the following "!" is inserted before the b.
      r.replacement = U"aXYb";
      r.cursor = 3;
    }
    return r;
  });
  EXPECT_EQ(t.term->NextLine().text, "aXY!b");
  // The handler gets the cursor as it stood before each key: 0, 1 and 2 while a and b are typed
  // and Left arrives, 1 for Tab, 3 as the handler itself set it, and 4 once "!" is in.
  EXPECT_EQ(cursors, (std::vector<size_t>{0, 1, 2, 1, 3, 4}));
}

}  // namespace
}  // namespace ovra::common::termutil
