// Conversions between UTF-8 texts and sequences of Unicode code points, and
// the rolling text generator. The console's line editing works on code
// points, so that a cursor step moves over one character, not one byte.
#ifndef OVRA_COMMON_STRINGUTIL_RUNES_H_
#define OVRA_COMMON_STRINGUTIL_RUNES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ovra::common::stringutil {

// A sequence of Unicode code points.
using RuneSlice = std::u32string;

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the UTF-8 sequence starting at s[pos] (REQUIRES: pos < s.size()).
// Returns the number of bytes it takes and stores the code point in *r. A
// byte that does not start a valid, shortest-form sequence of a code point
// outside the surrogate range gives U+FFFD and a length of 1.
size_t DecodeRune(std::string_view s, size_t pos, char32_t* r);

// Appends the UTF-8 form of r; a value that is not a valid code point
// (a surrogate, or above U+10FFFF) is written as U+FFFD.
void AppendRune(char32_t r, std::string* out);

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
