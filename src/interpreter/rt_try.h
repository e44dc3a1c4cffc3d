// try / except / finally.
//
// An error that leaves the protected block is turned into an error object, a
// map the handler can bind to a variable:
//   "type"   the kind's message ("Runtime error", the type given to raise),
//            or "UnexpectedError" for anything that is not a runtime error
//            (a return carrier, a plain error of a variable path)
//   "error"  the full error text
//   "detail", "source", and "line"/"pos" as machine integers: runtime errors
//   "data"   the raised value: errors made by raise
// Except clauses are tried in order; the first that accepts the error handles
// it. The finally block runs last, whatever happened before. Errors inside
// handler and finally blocks are dropped.
#ifndef OVRA_INTERPRETER_RT_TRY_H_
#define OVRA_INTERPRETER_RT_TRY_H_

#include "value/error.h"
#include "value/value.h"

namespace ovra::interpreter {

// The error object of `err` (see above). REQUIRES: err is set.
Value NewErrorObject(const Error& err);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_RT_TRY_H_
