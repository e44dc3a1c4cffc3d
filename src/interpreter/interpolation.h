// String interpolation: "{{expr}}" inside a string literal is replaced by the
// default text form of the expression's value.
#ifndef OVRA_INTERPRETER_INTERPOLATION_H_
#define OVRA_INTERPRETER_INTERPOLATION_H_

#include <string>
#include <string_view>

#include "parser/ast.h"
#include "parser/scope.h"

namespace ovra::interpreter {

class OVRARuntimeProvider;

// Replacements one literal may make. A replacement is searched again for
// embedded expressions, so a variable holding "{{" + its own name + "}}"
// would otherwise expand forever.
inline constexpr int kMaxInterpolationSteps = 1000;
// A literal whose text grows beyond this many bytes stops expanding.
inline constexpr size_t kMaxInterpolatedSize = size_t{1} << 24;

// Finds the first embedded expression: the text between the first `start`
// marker and the first `end` marker after it. False when either is missing.
bool GetInfix(std::string_view text, std::string_view start, std::string_view end,
              std::string_view* code);

// Interpolates `text`, the token text of the string node `node`. Each
// embedded expression is parsed (named "String interpolation: <code>"),
// validated and evaluated in the child scope `scopeName` of `vs` with a fresh
// instance state; a failure becomes "#" and the error's text. Never fails.
std::string Interpolate(OVRARuntimeProvider& erp, const parser::ASTNode& node,
                        const std::string& scopeName, const std::string& text,
                        parser::Scope& vs);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_INTERPOLATION_H_
