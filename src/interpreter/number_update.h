// The assignment `x := x op e` of a number, done where x is stored.
//
// With op one of + - * / and e a number literal or a plain name, reading e
// changes nothing, so the variable found for reading x is the one the
// assignment writes: the update needs no value of the right side and no
// second lookup. The assignment component decides at validation whether it
// is such an update; a loop whose body is that one assignment finds x and e
// once per run and then updates them directly on every pass (see
// NumberPass in rt_control.cc).
#ifndef OVRA_INTERPRETER_NUMBER_UPDATE_H_
#define OVRA_INTERPRETER_NUMBER_UPDATE_H_

#include <cstdint>

#include "scope/name.h"
#include "value/value.h"

namespace ovra::parser {
class ASTNode;
}  // namespace ovra::parser

namespace ovra::scope {
class varsScope;
}  // namespace ovra::scope

namespace ovra::interpreter {

struct NumberUpdate {
  enum Op : uint8_t { kNone, kPlus, kMinus, kTimes, kDiv };
  Op op = kNone;
  const scope::VarName* target = nullptr;
  const Value* constant = nullptr;       // e's number, when e is a literal
  const scope::VarName* name = nullptr;  // e's name, when e is a plain name

  // `a op e`. REQUIRES: op is not kNone.
  static double Apply(Op op, double a, double e) {
    switch (op) {
      case kPlus:
        return a + e;
      case kMinus:
        return a - e;
      case kTimes:
        return a * e;
      default:
        return a / e;
    }
  }

  // Performs the update in `vars` when x is a number held where no other
  // thread reaches it and e is a number. False, with nothing changed, when
  // the assignment's general way must decide (and report).
  bool InPlace(scope::varsScope& vars) const;
};

// The update that the assignment of `stmt` performs in place, or null when
// `stmt` is no validated assignment of that form.
const NumberUpdate* NumberUpdateOf(const parser::ASTNode& stmt);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_NUMBER_UPDATE_H_
