// Conversions between UTF-8 texts and sequences of Unicode code points, and
// the rolling text generator. The console's line editing works on code
// points, so that a cursor step moves over one character, not one byte.
#ifndef OVRA_COMMON_STRINGUTIL_RUNES_H_
#define OVRA_COMMON_STRINGUTIL_RUNES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "value/text.h"

namespace ovra::common::stringutil {

// A sequence of Unicode code points.
using RuneSlice = std::u32string;

// Decoding and encoding of single code points are DecodeRune and AppendRune
// in value/text.h.

// The code points of the UTF-8 text s; each byte that does not start a
// valid sequence yields U+FFFD.
RuneSlice StringToRuneSlice(std::string_view s);

// The UTF-8 text of the code points; invalid code points yield U+FFFD.
std::string RuneSliceToString(std::u32string_view buf);

// A text of exactly `size` code points: the code points of seq repeated
// from its start. Empty when seq is empty or size is 0 or less.
std::string GenerateRollingString(std::string_view seq, int64_t size);

}  // namespace ovra::common::stringutil

#endif  // OVRA_COMMON_STRINGUTIL_RUNES_H_
