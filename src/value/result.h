// `Result` pairs a value with an error. Where an operation says so, both are
// meaningful together (iterator signals carry a value; a failing list literal
// returns the list built so far); otherwise a present error makes the value
// meaningless.
//
// The non-local exits (return, break, continue, iterator steps) travel in
// the error field as records that name their signal (see Signal), so that
// every path that hands a failure on hands them on too, and the components
// they belong to recognise them by one comparison. None of them is
// allocated per signal: break, continue and the iterator steps of a call
// site are records made once, when their component is validated, and a
// return fills its thread's spare carrier again. Their texts are made only
// when somebody reads them as errors.
//
// A return written as a statement of a function body (also inside its
// conditional blocks, loop bodies and try blocks) reaches the function run
// through statement lists only, which hand whole results on: its value
// travels beside the record, in `value`, with Signal::kReturnBeside, and
// nothing is filled or taken per return. Every other return travels in a
// carrier record that holds the value itself, so that paths handing on
// only the error (an operator's operands, an index) keep it.
#ifndef OVRA_VALUE_RESULT_H_
#define OVRA_VALUE_RESULT_H_

#include "value/error.h"
#include "value/value.h"

namespace ovra {

struct [[nodiscard]] Result {
  Value value;
  Error error;

  Result() = default;
  Result(Value v) : value(std::move(v)) {}  // NOLINT: a plain value is a success
  Result(Error e) : error(std::move(e)) {}  // NOLINT: a plain error is a failure
  Result(Value v, Error e) : value(std::move(v)), error(std::move(e)) {}

  bool ok() const { return !error; }
  // The signal the error stands for; kNone for a failure or success.
  Signal signal() const { return SignalOf(error); }
};

}  // namespace ovra

// Evaluates `expr` (a Result); on error returns that error from the enclosing
// function (which must return Result or Error), otherwise binds the value to
// `var`. Keeps evaluation code straight-line.
#define OVRA_CONCAT_INNER(a, b) a##b
#define OVRA_CONCAT(a, b) OVRA_CONCAT_INNER(a, b)
#define OVRA_TRY_ASSIGN_IMPL(tmp, var, expr)  \
  auto tmp = (expr);                          \
  if (tmp.error) return std::move(tmp.error); \
  var = std::move(tmp.value)
#define OVRA_TRY_ASSIGN(var, expr) \
  OVRA_TRY_ASSIGN_IMPL(OVRA_CONCAT(ovra_try_tmp_, __LINE__), var, expr)

// Returns the error of `expr` (an Error) from the enclosing function if set.
#define OVRA_RETURN_IF_ERROR(expr)           \
  do {                                       \
    ::ovra::Error ovra_err_tmp_ = (expr);    \
    if (ovra_err_tmp_) return ovra_err_tmp_; \
  } while (0)

#endif  // OVRA_VALUE_RESULT_H_
