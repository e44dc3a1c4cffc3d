// The JSON writer used for variable dumps, event texts, log arguments and
// syntax tree dumps.
//
// Output is RFC 8259 JSON with these fixed choices, which users see:
//   - numbers in the ECMAScript form (AppendJSONNumber); NaN and the
//     infinities cannot be written and fail the whole value; integers as
//     their decimal digits;
//   - texts HTML-safe: <, > and & as \u003c, \u003e, \u0026; U+2028 and
//     U+2029 escaped; \n \r \t; other control characters as \u00XX;
//     invalid UTF-8 as U+FFFD;
//   - maps as objects with their members in ascending byte order of the
//     keys; every key must be a text;
//   - objects (functions, ...) by their own JSON form, which is checked and
//     rewritten in the chosen layout;
//   - compact form without any blanks, or indented form: one element or
//     member per line, two blanks per level, one blank after ':', empty
//     arrays and objects as [] and {}.
// A value that contains itself, or that is nested deeper than
// kMaxJSONDepth, fails instead of recursing without end.
//
// Pure functions; safe on any thread. Containers are read through their own
// snapshots, so a concurrent change is seen either before or after.
#ifndef OVRA_COMMON_STRINGUTIL_JSON_H_
#define OVRA_COMMON_STRINGUTIL_JSON_H_

#include <string>
#include <string_view>

#include "value/error.h"
#include "value/value.h"

namespace ovra::common::stringutil {

// Nesting limit of written JSON. It keeps the writer's recursion well
// inside the stack of any thread (workers included), far beyond what
// programs build on purpose.
inline constexpr int kMaxJSONDepth = 1000;

inline const ErrorKind ErrJSONUnsupportedNumber{"JSON cannot hold NaN or infinite numbers"};
inline const ErrorKind ErrJSONKeyNotText{"JSON object keys must be texts"};
inline const ErrorKind ErrJSONNoForm{"Value has no JSON form"};
inline const ErrorKind ErrJSONInvalidForm{"Value gave an invalid JSON form"};
inline const ErrorKind ErrJSONCycle{"Value contains itself and cannot be written as JSON"};
inline const ErrorKind ErrJSONTooDeep{"Value is nested too deeply to be written as JSON"};

// Appends the compact JSON form of v. On error returns one of the kinds
// above and leaves *out unchanged.
Error AppendJSON(const Value& v, std::string* out);

// Appends the indented JSON form of v (two blanks per level, no trailing
// line end). On error returns one of the kinds above and leaves *out
// unchanged.
Error AppendIndentedJSON(const Value& v, std::string* out);

// How AppendJSONString writes the backspace and form feed characters: as
// \u0008 and \u000c like every other control character (the writer's form),
// or as \b and \f (the front end's token dumps).
enum class JSONControlEscapes { kHex, kShort };

// Appends s as a JSON string literal with the escapes above.
void AppendJSONString(std::string_view s, std::string* out,
                      JSONControlEscapes control = JSONControlEscapes::kHex);

}  // namespace ovra::common::stringutil

#endif  // OVRA_COMMON_STRINGUTIL_JSON_H_
