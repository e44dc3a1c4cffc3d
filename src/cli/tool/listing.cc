/*
 * Answers the console's listing lines with text built from two sources, the map of inbuilt
 * functions and the standard library's table. ListingCommand picks the command, argsOf cuts off
 * its arguments, and a builder for that command collects lines which joinSorted puts in order. The
 * package and word listings share allFunctions, which brings both sources into one entry form and
 * is run anew for each command, so nothing is kept between calls. Wrong usage is answered with
 * text too; nullopt is left for lines that are no listing command.
 */
#include "cli/tool/listing.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "interpreter/func_provider.h"
#include "stdlib/lib_func.h"
#include "stdlib/stdlib.h"
#include "value/format.h"

namespace ovra::cli::tool {
namespace {

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Each round skips white space and then takes one word. Trailing white space leaves i equal to
  // b, so " a bc " gives "a" and "bc" and no empty word.
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string docText(const util::OVRAFunction& fn) {
  Result r = fn.DocString();
  return r.error ? std::string() : r.value.String();
}

// Every function with its line: inbuilt ones by name, library ones by full
// name and signature.
struct FunctionEntry {
  std::string name;
  std::string line;
  // Kept apart from the line so that @lk searches name and doc text only; a word found just in the
  // signature is no match.
  std::string doc;
};

std::vector<FunctionEntry> allFunctions() {
  std::vector<FunctionEntry> out;
  for (const auto& [name, fn] : interpreter::InbuildFuncMap()) {
    std::string doc = docText(*fn);
    out.push_back({name, Format("function %s - %s", name, doc), doc});
  }
  for (const auto& [key, section] : stdlib::StdlibTable().Snapshot()) {
    // Library functions sit in map sections whose key is the package name plus "-func"; the
    // "-const" and "-synopsis" keys are read elsewhere.
    if (!key.IsText() || !key.AsText().ends_with("-func") || !section.IsMap()) continue;
    for (const auto& [name, value] : section.AsMap()->Snapshot()) {
      const auto* fn = value.As<stdlib::libFunc>();
      if (fn == nullptr) continue;
      std::string doc = docText(*fn);
      out.push_back({fn->name(), Format("function %s - %s", fn->Signature(), doc), doc});
    }
  }
  return out;
}

std::string joinSorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) {
    out.append(l);
    out.push_back('\n');
  }
  return out;
}

std::string synopsis(const std::string& package) {
  Value v;
  stdlib::StdlibTable().Get(Value::Text(package + "-synopsis"), &v);
  return v.String();
}

std::string symListing() {
  std::vector<std::string> lines;
  for (const auto& [name, fn] : interpreter::InbuildFuncMap()) {
    lines.push_back(Format("function %s - %s", name, docText(*fn)));
  }
  for (const std::string& pkg : stdlib::PackageNames()) {
    lines.push_back(Format("package %s - %s", pkg, synopsis(pkg)));
  }
  return joinSorted(std::move(lines));
}

std::string stdListing(std::string_view args) {
  std::vector<std::string> w = words(args);
  std::vector<std::string> packages = stdlib::PackageNames();
  std::string known;
  for (const std::string& p : packages) known += (known.empty() ? "" : " ") + p;
  if (w.size() != 1) return Format("Usage: @std PACKAGE (one of: %s)\n", known);
  if (std::find(packages.begin(), packages.end(), w[0]) == packages.end()) {
    return Format("Unknown package: %s (one of: %s)\n", w[0], known);
  }
  std::vector<std::string> lines;
  Value consts;
  if (stdlib::StdlibTable().Get(Value::Text(w[0] + "-const"), &consts) && consts.IsMap()) {
    for (const auto& [name, value] : consts.AsMap()->Snapshot()) {
      lines.push_back(Format("constant %s.%v = %v", w[0], name, value));
    }
  }
  for (const FunctionEntry& f : allFunctions()) {
    // The dot keeps a package from taking in another whose name it begins: "a." does not match
    // "ab.f".
    if (f.name.starts_with(w[0] + ".")) lines.push_back(f.line);
  }
  return joinSorted(std::move(lines));
}

std::string lookupListing(std::string_view args) {
  std::vector<std::string> w = words(args);
  // Needed because all_of is true for an empty list, which would make every function match.
  if (w.empty()) return "Usage: @lk WORDS\n";
  std::vector<std::string> lines;
  for (const FunctionEntry& f : allFunctions()) {
    // Both sides are lowered and compared as substrings, so "LINE" finds "readLine". A word holds
    // no white space and so cannot match across the space between name and doc text.
    std::string haystack = lower(f.name + " " + f.doc);
    bool all = std::all_of(w.begin(), w.end(), [&](const std::string& word) {
      return haystack.find(lower(word)) != std::string::npos;
    });
    if (all) lines.push_back(f.line);
  }
  if (lines.empty()) {
    std::string all;
    for (const std::string& word : w) all += (all.empty() ? "" : " ") + word;
    return Format("No function matches: %s\n", all);
  }
  return joinSorted(std::move(lines));
}

// The rest of `trimmed` after the command word `cmd`, when the line is that
// command (alone or followed by white space).
std::optional<std::string_view> argsOf(std::string_view trimmed, std::string_view cmd) {
  if (!trimmed.starts_with(cmd)) return std::nullopt;
  std::string_view rest = trimmed.substr(cmd.size());
  // The next character decides: "@std x" gives " x" and "@std" alone an empty rest, while "@stdx"
  // is no command.
  if (!rest.empty() && !std::isspace(static_cast<unsigned char>(rest.front()))) {
    return std::nullopt;
  }
  return rest;
}

}  // namespace

std::optional<std::string> ListingCommand(std::string_view trimmed) {
  // Compared as a whole, so "@sym x" ends in nullopt, while "@std" and "@lk" without words still
  // answer with their usage line.
  if (trimmed == "@sym") return symListing();
  if (auto args = argsOf(trimmed, "@std")) return stdListing(*args);
  if (auto args = argsOf(trimmed, "@lk")) return lookupListing(*args);
  return std::nullopt;
}

}  // namespace ovra::cli::tool
