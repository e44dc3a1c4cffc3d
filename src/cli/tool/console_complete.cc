/*
 * Completes the word before the cursor when Tab is pressed. The key handler cuts that word out of
 * the line, asks for the candidates and inserts whatever they all agree on beyond the typed part.
 * When nothing can be inserted, it lists the candidates if the previous completion left the same
 * line and cursor. That memory lives in one state object shared by the handler's calls, while the
 * candidates are gathered afresh each time.
 */
#include "cli/tool/console_complete.h"

#include <algorithm>
#include <memory>
#include <set>
#include <span>

#include "common/stringutil/runes.h"
#include "interpreter/func_provider.h"
#include "scope/varsscope.h"
#include "stdlib/stdlib.h"

namespace ovra::cli::tool {
namespace {

namespace termutil = common::termutil;
namespace stringutil = common::stringutil;

// The library table's sections are named "<package><suffix>".
constexpr std::string_view kSectionSuffixes[] = {"-synopsis", "-const", "-func"};
// Leaves out "-synopsis", so entries of such a section are not offered as members of the package.
constexpr std::string_view kMemberSuffixes[] = {"-const", "-func"};

bool isWordChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

// The package of a library section key, or empty.
std::string_view sectionPackage(std::string_view key, std::span<const std::string_view> suffixes) {
  for (std::string_view suffix : suffixes) {
    // The strict size test refuses a key that is nothing but a suffix, which would otherwise give
    // a package with no name.
    if (key.size() > suffix.size() && key.ends_with(suffix)) {
      return key.substr(0, key.size() - suffix.size());
    }
  }
  return {};
}

void addIfPrefixed(std::set<std::string>& out, std::string_view name, std::string_view prefix) {
  if (name.starts_with(prefix)) out.emplace(name);
}

// `names` must not be empty, which onKey ensures by returning early. The prefix only shrinks from
// name to name: "len" and "let" leave "le".
std::string commonPrefix(const std::vector<std::string>& names) {
  std::string prefix = names.front();
  for (const std::string& n : names) {
    size_t i = 0;
    while (i < prefix.size() && i < n.size() && prefix[i] == n[i]) i++;
    prefix.resize(i);
  }
  return prefix;
}

// What the handler remembers between two Tabs.
struct completionState {
  completionState(const ToolContext& context, common::fileutil::Writer& writer)
      : ctx(context), out(writer) {}
  const ToolContext& ctx;
  common::fileutil::Writer& out;
  // The line and cursor left by a Tab that found several candidates and
  // could not extend the word: a Tab on the same line lists them.
  std::u32string listBuf;
  size_t listCursor = 0;
  bool listReady = false;

  termutil::KeyHandlerResult onKey(const common::termutil::getch::KeyEvent& e,
                                   const std::u32string& buf, size_t cursor) {
    termutil::KeyHandlerResult r;
    // A pasted tab is text, not a request to complete.
    if (e.Code != common::termutil::getch::kKeyTab || !e.RawBuf.empty()) return r;
    // Walks back to the first character that cannot be in a word, so in "f(math.P" with the cursor
    // at the end the word is "math.P".
    size_t start = cursor;
    while (start > 0 && isWordChar(buf[start - 1])) start--;
    std::string word = stringutil::RuneSliceToString(buf.substr(start, cursor - start));
    std::vector<std::string> names = CompletionCandidates(ctx, word);
    if (names.empty()) return r;
    r.handled = true;
    std::string completed = names.size() == 1 ? names.front() : commonPrefix(names);
    // Each candidate begins with the word, so what follows word.size() is the missing end. For
    // "ma" at cursor 2 with the single candidate "math", "th" is inserted and the cursor moves to
    // 4.
    if (completed.size() > word.size()) {
      std::u32string added = stringutil::StringToRuneSlice(completed.substr(word.size()));
      std::u32string line = buf;
      line.insert(cursor, added);
      r.cursor = cursor + added.size();
      r.replacement = std::move(line);
      // Saves the line as it will stand after the insertion, so the very next Tab can list the
      // candidates that remain.
      listReady = names.size() > 1;
      listBuf = *r.replacement;
      listCursor = *r.cursor;
      return r;
    }
    // Compares contents, not key presses: other keys leave the saved state alone, so a line edited
    // back to the same text and cursor still lists.
    if (listReady && listBuf == buf && listCursor == cursor) {
      std::string text = "\n";
      for (size_t i = 0; i < names.size(); i++) {
        if (i > 0) text += "  ";
        text += names[i];
      }
      text += "\n";
      out.Write(text);
    }
    listReady = names.size() > 1;
    listBuf = buf;
    listCursor = cursor;
    return r;
  }
};

}  // namespace

std::vector<std::string> CompletionCandidates(const ToolContext& ctx, std::string_view word) {
  std::set<std::string> found;
  if (word.empty()) return {};
  const auto table = stdlib::StdlibTable().Snapshot();
  // Splits at the last dot, so "a.b.c" asks package "a.b" for members starting with "c". With
  // nothing after the dot, every text-named member of the package matches.
  if (size_t dot = word.rfind('.'); dot != std::string_view::npos) {
    std::string_view package = word.substr(0, dot);
    std::string_view member = word.substr(dot + 1);
    for (const auto& [key, section] : table) {
      if (!key.IsText() || !section.IsMap()) continue;
      if (sectionPackage(key.AsText(), kMemberSuffixes) != package) continue;
      for (const auto& [name, value] : section.AsMap()->Snapshot()) {
        if (name.IsText() && name.AsText().starts_with(member)) {
          found.emplace(std::string(package) + "." + std::string(name.AsText()));
        }
      }
    }
    return {found.begin(), found.end()};
  }
  // The cast gives null when the global scope is of another type or absent; variables are then
  // left out and the other sources still count.
  if (auto* global = dynamic_cast<scope::varsScope*>(ctx.global.get())) {
    for (const auto& [name, value] : global->Variables()) addIfPrefixed(found, name, word);
  }
  for (const auto& [name, fn] : interpreter::InbuildFuncMap()) addIfPrefixed(found, name, word);
  for (const auto& [key, section] : table) {
    if (!key.IsText()) continue;
    // One package can have several sections; the set keeps its name once.
    std::string_view package = sectionPackage(key.AsText(), kSectionSuffixes);
    if (!package.empty()) addIfPrefixed(found, package, word);
  }
  return {found.begin(), found.end()};
}

termutil::KeyHandler NewCompletionHandler(const ToolContext& ctx, common::fileutil::Writer& out) {
  // Copies of the returned handler share this state, so the memory of the last Tab survives
  // copying.
  auto state = std::make_shared<completionState>(ctx, out);
  return [state](const common::termutil::getch::KeyEvent& e, const std::u32string& buf,
                 size_t cursor) { return state->onKey(e, buf, cursor); };
}

}  // namespace ovra::cli::tool
