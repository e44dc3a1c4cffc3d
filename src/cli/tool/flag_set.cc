/*
 * Parses command-line options against a table of definitions keyed by name and keeps the process
 * arguments. Options have to be defined before Parse, which looks each name up in that table,
 * stores values there as text and leaves the unparsed words for Args. Failures in Parse go through
 * one helper that prints the message and the usage, then returns the message as the error.
 */
#include "cli/tool/flag_set.h"

#include "value/format.h"
#include "value/text.h"

namespace ovra::cli::tool {
namespace {

// The spellings a boolean option accepts.
bool parseBool(std::string_view s, bool* out) {
  // Matching is exact, so "tRUE" or "yes" is refused, and `out` is written only on a match.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (std::string_view t : kTrue) {
    if (s == t) return *out = true, true;
  }
  for (std::string_view f : kFalse) {
    if (s == f) return *out = false, true;
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string name, common::fileutil::Writer& output)
    : name_(std::move(name)), output_(output) {}

// Clears the definitions too, so options must be defined after this call; the output stays the
// same.
void FlagSet::Init(std::string name) {
  name_ = std::move(name);
  flags_.clear();
  usage_ = nullptr;
  rest_.clear();
}

void FlagSet::DefineString(const std::string& name, std::string defaultValue, std::string usage) {
  Flag& f = flags_[name];
  f.isBool = false;
  f.usage = std::move(usage);
  // Copied before the next line moves `defaultValue` away; swapping the two would lose the value.
  f.value = defaultValue;
  f.defaultValue = std::move(defaultValue);
  f.set = false;
}

void FlagSet::DefineBool(const std::string& name, bool defaultValue, std::string usage) {
  Flag& f = flags_[name];
  f.isBool = true;
  f.usage = std::move(usage);
  f.defaultValue = f.value = defaultValue ? "true" : "false";
  f.set = false;
}

// An undefined name makes `at` throw std::out_of_range.
const std::string& FlagSet::GetString(const std::string& name) const {
  return flags_.at(name).value;
}

bool FlagSet::GetBool(const std::string& name) const { return flags_.at(name).value == "true"; }

bool FlagSet::IsSet(const std::string& name) const { return flags_.at(name).set; }

Error FlagSet::fail(std::string message) {
  output_.Write(message + "\n");
  if (usage_) {
    usage_();
  } else {
    output_.Write(Format("Usage of %s:\n", name_));
    PrintDefaults();
  }
  return NewError(std::move(message));
}

// An error also leaves through `break`, so `rest_` is still filled, starting after the offending
// word, and options parsed earlier keep their new values.
Error FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  Error err;
  while (i < args.size()) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') break;  // a plain word (or "-") ends the options
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {  // "--" ends the options and is consumed
        i++;
        break;
      }
    }
    std::string body = word.substr(dashes);
    i++;
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      err = fail(Format("bad flag syntax: %s", word));
      break;
    }
    std::string name = body;
    std::string value;
    bool hasValue = false;
    // Splits at the first "=", so "-a=b=c" gives `a` the value "b=c", and "-a=" counts as an
    // explicit empty value.
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      err = fail(Format("flag provided but not defined: -%s", name));
      break;
    }
    Flag& f = it->second;
    if (f.isBool) {
      // The next word is never consumed here: "-help false" sets help to true and leaves "false"
      // to end the options.
      bool b = true;
      if (hasValue && !parseBool(value, &b)) {
        err = fail(Format("invalid value %q for flag -%s: %v", value, name, "not a boolean"));
        break;
      }
      f.value = b ? "true" : "false";
      f.set = true;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) {
        err = fail(Format("flag needs an argument: -%s", name));
        break;
      }
      // Takes the next word even when it starts with a dash.
      value = args[i++];
    }
    f.value = std::move(value);
    f.set = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return err;
}

void FlagSet::PrintDefaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    out += "  -" + name;
    if (!f.isBool) out += " string";
    out += "\n    \t" + f.usage;
    // Shows the default, not the current value, and omits a default of false or empty text.
    if (f.isBool) {
      if (f.defaultValue == "true") out += " (default true)";
    } else if (!f.defaultValue.empty()) {
      out += " (default " + Quote(f.defaultValue) + ")";
    }
    out += "\n";
  }
  output_.Write(out);
}

FlagSet& CommandLine() {
  static FlagSet set("", common::fileutil::Stderr());
  return set;
}

namespace {
std::vector<std::string>& processArgs() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetProcessArgs(int argc, char** argv) {
  // A count of zero or less yields an empty list.
  processArgs().assign(argv, argv + (argc > 0 ? argc : 0));
}

const std::vector<std::string>& ProcessArgs() { return processArgs(); }

}  // namespace ovra::cli::tool
