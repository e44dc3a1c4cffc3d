// Fuzz target: the evaluator on console lines.
//
// The input is split at line ends and each line runs as the console runs
// it: parsed, validated and evaluated in one global scope, and its result or
// error written in text form. An exit line ends the session. A crash, a
// leak or a sanitizer report is a fault; a runtime error is not.
//
// Generated programs need not end: a step budget (every loop pass, user
// function call and sink run takes a step) ends endless loops, recursion and
// event cascades after a few thousand steps with a runtime error. Imports
// read from a few fixed in-memory modules, never from files.
//
// Programs stay inside the process: an input that names a library function
// which reads or writes files or waits (io.readFile, io.writeFile,
// io.appendFile, io.readLines, time.sleep) is skipped, since a generated
// program could otherwise overwrite any file the fuzzer may write, and
// io.readLine finds the end of input at once.
//
// The provider, with its event processor and the sinks it has taken, lives
// for the whole fuzzing run as it lives for a console session; each input
// starts with a new global scope.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "interpreter/base_runtime.h"
#include "interpreter/evaluate.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/provider.h"
#include "interpreter/step_budget.h"
#include "parser/parser.h"
#include "scope/varsscope.h"
#include "stdlib/host.h"
#include "util/import_locator.h"
#include "value/format.h"

namespace {

using namespace ovra;

// Enough for the programs of the language tests; small enough that an
// endless program ends within a fraction of a second.
constexpr int64_t kStepBudget = 5000;

class MemoryModules final : public util::OVRAImportLocator {
 public:
  Result Resolve(const std::string& path) const override {
    static const std::map<std::string, std::string> modules = {
        {"lib", "x := 1\nfunc inc(a) { return a + 1 }\nsink s kindmatch [\"m.*\"] { x := 2 }\n"},
        {"self", "import \"self\" as s\n"},
        {"fail", "raise(\"Failed\", \"in module\")\n"},
    };
    auto it = modules.find(path);
    if (it == modules.end()) return NewError(Format("Could not import path %v: unknown", path));
    return Value::Text(it->second);
  }
};

interpreter::OVRARuntimeProvider& Provider() {
  static auto* const provider =
      new std::shared_ptr<interpreter::OVRARuntimeProvider>(interpreter::NewOVRARuntimeProvider(
          "OVRA console", std::make_shared<MemoryModules>(), nullptr));
  return **provider;
}

// True when `input` names a library function that leaves the process (see
// above), in any letter case.
bool NamesOutsideWork(std::string_view input) {
  std::string lower(input);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view name : {"readfile", "writefile", "appendfile", "readlines", "sleep"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

bool IsExitLine(std::string_view line) {
  return line == "exit" || line == "q" || line == "quit" || line == "bye" || line == "\x04";
}

// One console line; running out of memory is reported as the console
// reports it.
void RunLine(interpreter::OVRARuntimeProvider& erp, scope::varsScope& global,
             const std::string& line) {
  Error err = interpreter::CatchOutOfMemory(erp.Name, nullptr, [&]() -> Error {
    Result r = interpreter::Evaluate(erp, global, "console input", line);
    if (r.error) return r.error;
    (void)r.value.String();
    return nullptr;
  });
  if (err) (void)err->Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  interpreter::OVRARuntimeProvider& erp = Provider();
  static const bool no_input = [] {
    stdlib::SetLineReader([] {
      stdlib::InputLine end;
      end.end = true;
      return end;
    });
    return true;
  }();
  (void)no_input;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (NamesOutsideWork(input)) return 0;
  interpreter::SetStepBudget(kStepBudget);
  auto global = scope::NewScope("GlobalScope");
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string line(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsExitLine(line)) break;
    RunLine(erp, *global, line);
  }
  // The console keeps its global scope for ever; here it goes with the input.
  global->ReleaseChildren();
  return 0;
}
