// Compiled regular expressions of rule state conditions.
//
// A state condition whose value is a `StateRegex` accepts every state value
// in whose default text form the expression finds a match (an unanchored
// search). The expression is compiled once, when the condition is made, and
// is then shared read-only by every worker thread (RE2 matching is
// thread-safe on a const object).
#ifndef OVRA_ENGINE_STATE_REGEX_H_
#define OVRA_ENGINE_STATE_REGEX_H_

#include <memory>
#include <string>
#include <string_view>

#include "value/result.h"
#include "value/value.h"

namespace re2 {
class RE2;
}

namespace ovra::engine {

class StateRegex final : public Object {
 public:
  ~StateRegex() override;

  // Compiles `pattern` (RE2 syntax). Fails with "Invalid regular expression
  // %q: %v" (the pattern and the compiler's message) when it does not compile.
  static Result New(std::string_view pattern);

  // True when the expression matches anywhere in `text`.
  bool Search(std::string_view text) const;

  const std::string& Source() const { return source_; }

  // The text form is the expression's source.
  std::string String() const override { return source_; }
  // The JSON form is the source as a JSON string.
  bool JSON(std::string* out) const override;
  std::string TypeName() const override { return "regexp"; }

 private:
  StateRegex(std::string source, std::unique_ptr<re2::RE2> re);
  std::string source_;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_STATE_REGEX_H_
