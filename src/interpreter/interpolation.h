// String interpolation: "{{expr}}" inside a string literal is replaced by the
// default text form of the expression's value.
#ifndef OVRA_INTERPRETER_INTERPOLATION_H_
#define OVRA_INTERPRETER_INTERPOLATION_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "parser/ast.h"
#include "parser/scope.h"
#include "value/error.h"

namespace ovra::interpreter {

class OVRARuntimeProvider;

// Replacements one literal may make. A replacement is searched again for
// embedded expressions, so a variable holding "{{" + its own name + "}}"
// would otherwise expand forever.
inline constexpr int kMaxInterpolationSteps = 1000;
// A literal whose text grows beyond this many bytes stops expanding.
inline constexpr size_t kMaxInterpolatedSize = size_t{1} << 24;

// Parsed and validated embedded expressions of one string literal, keyed by
// their code. A literal in a loop would otherwise parse the same code on
// every pass. Validated trees are immutable, so one cached tree may be
// evaluated by several threads at once; the cache itself is locked. Parse
// and validation errors are kept too (their texts do not change). Bounded:
// when full it starts over.
class InterpolationCache {
 public:
  static constexpr size_t kMaxEntries = 64;

  struct Entry {
    std::shared_ptr<parser::ASTNode> root;  // null when `error` is set
    Error error;
  };

  // The entry for `code`, parsing and validating it with `erp` on first use.
  std::shared_ptr<const Entry> Get(OVRARuntimeProvider& erp, const std::string& code);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;  // GUARDED_BY(mu_)
};

// Finds the first embedded expression: the text between the first `start`
// marker and the first `end` marker after it. False when either is missing.
bool GetInfix(std::string_view text, std::string_view start, std::string_view end,
              std::string_view* code);

// Interpolates `text`, the token text of the string node `node`. Each
// embedded expression is parsed (named "String interpolation: <code>"),
// validated and evaluated in the child scope `scopeName` of `vs` with a fresh
// instance state made from `is`; a failure becomes "#" and the error's text.
// Never fails.
std::string Interpolate(OVRARuntimeProvider& erp, const parser::ASTNode& node,
                        const std::string& scopeName, const std::string& text, parser::Scope& vs,
                        const parser::InstanceState& is, InterpolationCache& cache);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_INTERPOLATION_H_
