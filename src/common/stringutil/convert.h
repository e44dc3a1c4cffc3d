// Text forms of language values built on the JSON writer: the compact form
// of variable dumps and event texts, and the indented form of the logging
// calls' arguments.
//
// Both fall back in two steps. A map whose keys are not all texts cannot be
// written as JSON directly, so it is first converted: every key replaced by
// its compact text, every value converted the same way (`ContainerStringConvert`).
// What still cannot be written (NaN, the infinities, objects without a JSON
// form, a value that contains itself) is given in its default text form.
//
// Pure functions; safe on any thread (containers are read through
// snapshots).
#ifndef OVRA_COMMON_STRINGUTIL_CONVERT_H_
#define OVRA_COMMON_STRINGUTIL_CONVERT_H_

#include <string>

#include "value/value.h"

namespace ovra::common::stringutil {

// Compact text form: an object's own text; a text unchanged (not quoted);
// otherwise the compact JSON form (of the converted value if needed), or
// the default text form when that fails.
//   null -> null, 0.5 -> 0.5, [1, "a"] -> [1,"a"], {1: "x"} -> {"1":"x"},
//   [1, NaN] -> [1 NaN]
std::string ConvertToString(const Value& v);

// Indented JSON form (texts come back quoted), of the converted value if
// needed; the default text form when neither can be written.
std::string ConvertToPrettyString(const Value& v);

// A value the JSON writer can take: a map becomes a new map whose keys are
// the ConvertToString texts of the old keys (when two keys give the same
// text, one entry survives) and whose values are converted; a list becomes a
// new list of converted items; anything else is returned unchanged. A
// container met again inside itself is left as it is.
Value ContainerStringConvert(const Value& v);

}  // namespace ovra::common::stringutil

#endif  // OVRA_COMMON_STRINGUTIL_CONVERT_H_
