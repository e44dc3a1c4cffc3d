/*
 * Runs the line terminal and its history layer without a real terminal: hooks replace the key
 * input with a queue of scripted events. A test queues text and special keys and then calls
 * NextLine, which takes events up to an Enter and returns the edited line. Keys therefore have to
 * be queued before the line is asked for, and they are used in that order. History files are
 * checked after the terminal that used them has gone out of scope.
 */
#include "common/termutil/hist_term.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ovra::common::termutil {
namespace {

using getch::KeyEvent;
using getch::KeyEventResult;

// A terminal in raw mode fed from a key script; `Type` queues a line's keys.
struct ScriptedTerm {
  fileutil::StringWriter out;
  std::deque<KeyEvent> keys;
  // Declared last and so destroyed first, while the writer and the key queue it works with still
  // exist.
  std::shared_ptr<ConsoleLineTerminal> term;

  ScriptedTerm(std::string histFile = "", std::function<bool(const std::string&)> ignore = nullptr,
               int capacity = DefaultHistoryBufferSize) {
    TerminalHooks h;
    h.getchStart = [] { return Error(); };
    // The hook keeps a pointer to this object, so a ScriptedTerm must stay where it was built and
    // not be copied or moved.
    h.getchGetch = [this] {
      // A script that runs dry gives an error instead of waiting, so a forgotten Enter cannot hang
      // the test.
      if (keys.empty()) return KeyEventResult{{}, NewError("script ended")};
      KeyEventResult r{keys.front(), nullptr};
      keys.pop_front();
      return r;
    };
    h.getchStop = [] {};
    AddHistoryMixinResult r = AddHistoryMixin(NewConsoleLineTerminal(out, std::move(h)),
                                              std::move(histFile), std::move(ignore), capacity);
    EXPECT_EQ(r.error, nullptr);
    term = r.terminal;
    (void)term->StartTerm();
  }
  void Text(const std::string& s) {
    for (char c : s) {
      KeyEvent e;
      e.Code = "Key_UNKNOWN";
      // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed. A
      // multi-byte character would become several events.
      e.Rune = static_cast<unsigned char>(c);
      keys.push_back(e);
    }
  }
  void Key(const char* code) {
    KeyEvent e;
    e.Code = code;
    keys.push_back(e);
  }
  // Adds to whatever is already queued: keys left over from before would be read ahead of `typed`.
  std::string Line(const std::string& typed) {
    Text(typed);
    Key(getch::kKeyEnter);
    return term->NextLine().text;
  }
};

constexpr const char* kUp = getch::kKeyArrowUp;
constexpr const char* kDown = getch::kKeyArrowDown;

TEST(HistoryMixinTest, UpAndDownBrowseTheRememberedLines) {
  struct Case {
    std::vector<const char*> keys;
    const char* want;
  };
  // The history holds a and b while c is being typed. Up gives b, then a, and stays at a. From
  // there Down gives b, and one more Down brings back the unfinished c.
  const Case cases[] = {
      {{kUp}, "b"},
      {{kUp, kUp}, "a"},
      {{kUp, kUp, kUp}, "a"},
      {{kUp, kUp, kUp, kDown}, "b"},
      {{kUp, kUp, kUp, kDown, kDown}, "c"},
      {{kDown}, "c"},
  };
  for (const Case& c : cases) {
    // Entered lines are remembered, so each case needs a fresh terminal.
    ScriptedTerm t;
    ASSERT_EQ(t.Line("a"), "a");
    ASSERT_EQ(t.Line("b"), "b");
    t.Text("c");
    for (const char* k : c.keys) t.Key(k);
    t.Key(getch::kKeyEnter);
    EXPECT_EQ(t.term->NextLine().text, c.want) << c.keys.size() << " keys";
  }
}

TEST(HistoryMixinTest, DownAfterUpOnEmptyLineKeepsNewestEntry) {
  ScriptedTerm t;
  t.Line("a");
  t.Key(kUp);
  // Nothing was typed before Up, so there is no unfinished line to return to and Down leaves a in
  // place.
  t.Key(kDown);
  t.Key(getch::kKeyEnter);
  EXPECT_EQ(t.term->NextLine().text, "a");
}

TEST(HistoryMixinTest, BlankAndIgnoredLinesAreNotRemembered) {
  ScriptedTerm t("", [](const std::string& l) { return l == "q" || l == "exit"; });
  t.Line("first");
  t.Line("   ");
  t.Line("q");
  t.Line("exit");
  // A single Up reaches the first line, which shows that none of the three later ones was stored.
  t.Key(kUp);
  t.Key(getch::kKeyEnter);
  EXPECT_EQ(t.term->NextLine().text, "first");
  // Up on an empty history is not handled: the editor ignores the key.
  ScriptedTerm empty;
  empty.Text("x");
  empty.Key(kUp);
  empty.Key(getch::kKeyEnter);
  EXPECT_EQ(empty.term->NextLine().text, "x");
}

TEST(HistoryMixinTest, OldestLineDropsAfterCapacity) {
  ScriptedTerm t;
  for (int i = 1; i <= 101; i++) t.Line("l" + std::to_string(i));
  // More Ups than entries: the surplus ones stay on the oldest line. With l1 to l101 entered,
  // ending at l2 means that 100 lines are held.
  for (int i = 0; i < 150; i++) t.Key(kUp);
  t.Key(getch::kKeyEnter);
  EXPECT_EQ(t.term->NextLine().text, "l2");
}

TEST(HistoryMixinTest, HistoryFileIsLoadedAndWrittenBack) {
  std::string dir = (std::filesystem::temp_directory_path() / "ovra-hist-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the writable data pointer.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string file = dir + "/hist";
  {
    std::ofstream f(file);
    f << "one\ntwo";
  }
  {
    ScriptedTerm t(file);
    t.Key(kUp);
    t.Key(getch::kKeyEnter);
    EXPECT_EQ(t.term->NextLine().text, "two");
    t.Line("three");
  }
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  // Taking "two" from the history and entering it stores it again, even right after an equal line.
  // Entries are separated by newlines, with none after the last.
  EXPECT_EQ(ss.str(), "one\ntwo\ntwo\nthree");

  // With the file gone the next terminal has to create it, which shows the mode given to a new
  // file.
  std::filesystem::remove(file);
  {
    ScriptedTerm t(file);
    t.Line("fresh");
  }
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A history file that is a directory cannot be read or written: ignored.
  ScriptedTerm t(dir);
  EXPECT_EQ(t.Line("still works"), "still works");
  std::filesystem::remove_all(dir);
}

TEST(HistoryMixinTest, CapacityIsTheCallersChoice) {
  ScriptedTerm t("", nullptr, 1000);
  for (int i = 1; i <= 1001; i++) t.Line("l" + std::to_string(i));
  for (int i = 0; i < 1100; i++) t.Key(kUp);
  t.Key(getch::kKeyEnter);
  EXPECT_EQ(t.term->NextLine().text, "l2");
}

// Gives the whole content, and an empty text also for a file that cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(HistoryMixinTest, HistoryFileKeepsTheNewestLinesOwnerOnly) {
  std::string dir = (std::filesystem::temp_directory_path() / "ovra-hist-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string file = dir + "/hist";
  {
    std::ofstream f(file);
    f << "a\nb\nc\nd";
  }
  // Readable by others at first, so the 0600 below can only come from the terminal.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  {
    // Loading keeps the newest lines that fit.
    ScriptedTerm t(file, nullptr, 3);
    // Five Ups run past the oldest of the three lines kept, so b shows that a was dropped on
    // loading.
    for (int i = 0; i < 5; i++) t.Key(kUp);
    t.Key(getch::kKeyEnter);
    EXPECT_EQ(t.term->NextLine().text, "b");
  }
  // Entering b again pushes out the oldest entry: b, c, d becomes c, d, b.
  EXPECT_EQ(readFile(file), "c\nd\nb");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file is narrowed too";
  std::filesystem::remove_all(dir);
}

TEST(HistoryMixinTest, UnusableHistoryFilesCostOnlyTheSaving) {
  std::string dir = (std::filesystem::temp_directory_path() / "ovra-hist-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string plain = dir + "/plain";
  { std::ofstream f(plain); }
  const std::string paths[] = {
      fifo,                // opening it to read or write would wait for a partner
      plain + "/hist",     // below a file: cannot be created, not even by root
      dir + "/none/hist",  // below a missing directory
  };
  for (const std::string& path : paths) {
    ScriptedTerm t(path);
    EXPECT_EQ(t.Line("one"), "one") << path;
    t.Key(kUp);
    t.Key(getch::kKeyEnter);
    EXPECT_EQ(t.term->NextLine().text, "one") << "the history still works: " << path;
  }
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  // The pipe must still be a pipe, not replaced by a regular file, and the plain file must not
  // have been written to.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(readFile(plain), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ovra::common::termutil
