// A small interpreter for tests: one provider (logging into a memory logger
// the test can read) and one global scope; each Run() is one console input
// (parse, validate, evaluate in the global scope with a fresh instance
// state), and Text() shows its outcome as the console would (the result's
// default text form or the error's text).
#ifndef OVRA_TESTS_INTERPRETER_PROGRAM_FIXTURE_H_
#define OVRA_TESTS_INTERPRETER_PROGRAM_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "interpreter/base_runtime.h"
#include "interpreter/evaluate.h"
#include "interpreter/provider.h"
#include "parser/parser.h"
#include "scope/varsscope.h"
#include "util/logging/memory_logger.h"

namespace ovra::interpreter::testing {

class Program {
 public:
  explicit Program(std::shared_ptr<util::OVRAImportLocator> locator = nullptr)
      : logger_(util::logging::NewMemoryLogger(100)),
        erp_(NewOVRARuntimeProvider("OVRA console", std::move(locator), logger_)),
        global_(scope::NewScope("GlobalScope")) {}
  // The global scope and its block children refer to each other; the
  // console keeps its global scope for the life of the process, a test lets
  // it go.
  ~Program() { global_->ReleaseChildren(); }

  Result Run(const std::string& code) { return Evaluate(*erp_, *global_, "console input", code); }

  // The result's default text form, or the error's text.
  std::string Text(const std::string& code) {
    Result r = Run(code);
    return r.error ? r.error->Text() : r.value.String();
  }

  // The global variable `name` (null when unset).
  Value Var(const std::string& name) { return global_->GetValue(name).value; }

  const std::shared_ptr<util::logging::MemoryLogger>& logger() { return logger_; }
  OVRARuntimeProvider& erp() { return *erp_; }
  scope::varsScope& global() { return *global_; }

 private:
  std::shared_ptr<util::logging::MemoryLogger> logger_;
  std::shared_ptr<OVRARuntimeProvider> erp_;
  std::shared_ptr<scope::varsScope> global_;
};

// Tests of the core evaluate one console input after another.
using Interp = Program;

// One program and the text its last input must produce.
struct TextCase {
  std::string code;
  std::string want;
};
using EvalCase = TextCase;

// Runs the cases one after another in `in` (a case may build on those
// before it) and checks the text of each.
inline void RunCases(Program& in, std::span<const TextCase> cases) {
  for (const TextCase& c : cases) EXPECT_EQ(in.Text(c.code), c.want) << c.code;
}
inline void RunCases(Program& in, std::initializer_list<TextCase> cases) {
  RunCases(in, std::span<const TextCase>(cases.begin(), cases.size()));
}

// Runs each case in a program of its own and checks its text.
inline void RunEachCase(std::span<const TextCase> cases) {
  for (const TextCase& c : cases) {
    Program p;
    EXPECT_EQ(p.Text(c.code), c.want) << c.code;
  }
}
inline void RunEachCase(std::initializer_list<TextCase> cases) {
  RunEachCase(std::span<const TextCase>(cases.begin(), cases.size()));
}

}  // namespace ovra::interpreter::testing

#endif  // OVRA_TESTS_INTERPRETER_PROGRAM_FIXTURE_H_
