// The interface of every callable of the language: user functions, the
// inbuilt functions and the entries of the standard library's function
// tables. A callable is an `Object`, so a function is an ordinary value that
// variables, lists and maps can hold.
#ifndef OVRA_UTIL_OVRA_FUNCTION_H_
#define OVRA_UTIL_OVRA_FUNCTION_H_

#include <span>
#include <string>

#include "value/result.h"
#include "value/value.h"

namespace ovra::parser {
class Scope;
struct InstanceState;
}  // namespace ovra::parser

namespace ovra::util {

class OVRAFunction : public Object {
 public:
  // A human-readable description of the callable.
  virtual Result DocString() const = 0;

  // Runs the callable. `instanceID` is the ID of the calling identifier
  // component: a callable that keeps state between calls from one call site
  // (an iterator) keys it in `is` with that prefix. `scope` is the caller's
  // scope and `is` the caller's instance state, holding the provider and the
  // calling node. `args` are the evaluated arguments, possibly fewer or more
  // than the callable declares, held by the caller (often on its stack) until
  // Run returns: a callable that keeps one copies it. Ordinary failures are returned as the error;
  // iterators return a value with the bare kind ErrIsIterator for each step
  // and ErrEndOfIteration when exhausted. May run on several threads at once.
  virtual Result Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is,
                     std::span<const Value> args) const = 0;

  std::string TypeName() const override { return "function"; }
};

}  // namespace ovra::util

#endif  // OVRA_UTIL_OVRA_FUNCTION_H_
