// The common base of the inbuilt functions and their argument checks.
//
// Inbuilt functions hold no state of their own: the table in func_provider.cc
// keeps one instance of each, shared by every program and every thread.
// Whatever a function must remember between calls (the position of `range`)
// lives in the caller's instance state. Their failures are plain errors; the
// call mechanism turns them into runtime errors at the call.
#ifndef OVRA_INTERPRETER_FUNC_BASE_H_
#define OVRA_INTERPRETER_FUNC_BASE_H_

#include <string>
#include <vector>

#include "parser/runtime.h"
#include "parser/scope.h"
#include "util/ovra_function.h"
#include "value/result.h"

namespace ovra::interpreter {

// Argument checks shared by the inbuilt functions. `index` is the 1-based
// position of the argument and is used only in the message.
class inbuildBaseFunc : public util::OVRAFunction {
 public:
  // A number, or any value whose default text form reads as a binary64
  // number (a text holding 5 gives 5). Else "Parameter <index> should be a
  // number".
  static Result AssertNumParam(int index, const Value& value);
  // The map itself, or "Parameter <index> should be a map".
  static Result AssertMapParam(int index, const Value& value);
  // The list itself, or "Parameter <index> should be a list".
  static Result AssertListParam(int index, const Value& value);

  std::string String() const override { return "ovra.inbuilt: " + Name(); }
  // The name under which the function is registered.
  virtual std::string Name() const = 0;
};

// Reads `text` as a decimal (or "inf"/"nan") binary64 number; the whole text
// must be consumed and the value must be within range.
bool ParseNumberText(const std::string& text, double* out);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_FUNC_BASE_H_
