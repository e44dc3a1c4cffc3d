// Helpers for interpreter tests: parse a program with a provider, validate
// it and evaluate it in a scope, and show the outcome as the console would
// (the result's default text form or the error's text).
#ifndef OVRA_TESTS_INTERPRETER_EVAL_FIXTURE_H_
#define OVRA_TESTS_INTERPRETER_EVAL_FIXTURE_H_

#include <memory>
#include <string>

#include "interpreter/base_runtime.h"
#include "interpreter/provider.h"
#include "parser/parser.h"
#include "scope/varsscope.h"
#include "util/logging/memory_logger.h"

namespace ovra::interpreter::testing {

class Interp {
 public:
  Interp()
      : logger_(util::logging::NewMemoryLogger(100)),
        erp_(NewOVRARuntimeProvider("OVRA console", nullptr, logger_)),
        global_(scope::NewScope("GlobalScope")) {}

  // Evaluates one console input in the global scope.
  Result Run(const std::string& code) {
    parser::ParseResult p = parser::ParseWithRuntime("console input", code, erp_.get());
    if (p.error) return p.error;
    if (Error err = ValidateNode(*p.node)) return err;
    parser::InstanceState is;
    return EvalNode(*p.node, *global_, is);
  }

  // The result's text, or the error's text.
  std::string Text(const std::string& code) {
    Result r = Run(code);
    if (r.error) return r.error->Text();
    return r.value.String();
  }

  const std::shared_ptr<util::logging::MemoryLogger>& logger() { return logger_; }
  OVRARuntimeProvider& erp() { return *erp_; }
  const std::shared_ptr<scope::varsScope>& global() { return global_; }

 private:
  std::shared_ptr<util::logging::MemoryLogger> logger_;
  std::shared_ptr<OVRARuntimeProvider> erp_;
  std::shared_ptr<scope::varsScope> global_;
};

// One program and the text it must produce.
struct EvalCase {
  const char* code;
  const char* want;
};

}  // namespace ovra::interpreter::testing

#endif  // OVRA_TESTS_INTERPRETER_EVAL_FIXTURE_H_
