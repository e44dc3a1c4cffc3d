// The command-line option facility.
//
// Options are single-dash words, "-name value" or "-name=value" (a doubled
// dash is accepted the same way), and parsing stops at the first plain word
// (or after a lone "--"). Boolean options take no separate value: "-help"
// sets them, "-help=false" gives the value explicitly. The facility reports
// its own errors: it writes the message on its output (standard error),
// calls the usage printer, and returns the same text as the error. The words
// after the point where parsing stopped remain available.
//
// Not thread-safe; the process-wide set (CommandLine) is used from the main
// thread only.
#ifndef OVRA_CLI_TOOL_FLAG_SET_H_
#define OVRA_CLI_TOOL_FLAG_SET_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/fileutil/writer.h"
#include "value/error.h"

namespace ovra::cli::tool {

class FlagSet {
 public:
  // `output` receives the facility's messages and option list; it must
  // outlive the set.
  explicit FlagSet(std::string name, common::fileutil::Writer& output);

  // Starts over with a new program name: no options, no remaining words,
  // no usage printer.
  void Init(std::string name);
  const std::string& Name() const { return name_; }

  // Defines a text or boolean option. Defining a name again replaces it.
  void DefineString(const std::string& name, std::string defaultValue, std::string usage);
  void DefineBool(const std::string& name, bool defaultValue, std::string usage);

  // Current values. REQUIRES: the option is defined with that kind.
  const std::string& GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  // Whether the last Parse gave the option a value (also one equal to the
  // default). REQUIRES: the option is defined.
  bool IsSet(const std::string& name) const;

  // Called after the facility has written an error message. Without one,
  // the option list is printed.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses `args` (the words after the program name or command word).
  Error Parse(const std::vector<std::string>& args);

  // The words left after parsing stopped.
  const std::vector<std::string>& Args() const { return rest_; }

  // The option list, in name order, on the facility's output.
  void PrintDefaults() const;

 private:
  struct Flag {
    bool isBool = false;
    std::string usage;
    std::string defaultValue;  // booleans as "true"/"false"
    std::string value;
    bool set = false;  // given on the command line
  };
  Error fail(std::string message);

  std::string name_;
  common::fileutil::Writer& output_;
  std::map<std::string, Flag> flags_;  // name order is the listing order
  std::function<void()> usage_;
  std::vector<std::string> rest_;
};

// The process-wide option set, writing to standard error.
FlagSet& CommandLine();

// The process arguments, program name first; set once by main.
void SetProcessArgs(int argc, char** argv);
const std::vector<std::string>& ProcessArgs();

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_FLAG_SET_H_
