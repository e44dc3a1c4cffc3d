// Small text helpers shared by the library packages.
#ifndef OVRA_STDLIB_TEXT_UTIL_H_
#define OVRA_STDLIB_TEXT_UTIL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::stdlib {

// The longest text a library function builds. It turns a runaway
// repeat/pad/join into an error instead of exhausting the machine's memory.
inline constexpr size_t kMaxTextBytes = size_t{1} << 27;

inline const std::string kEmptyText;

// The number of code points of s (an invalid byte counts as one).
size_t RuneCount(std::string_view s);

// The byte offsets at which the code points of s begin, followed by
// s.size(): the code point i is s[starts[i], starts[i + 1]).
std::vector<size_t> RuneStarts(std::string_view s);

// Reads a decimal number (also "inf", "nan", a leading "+") surrounded by
// optional white space. False when the text holds anything else.
bool ParseNumber(std::string_view s, double* out);

}  // namespace ovra::stdlib

#endif  // OVRA_STDLIB_TEXT_UTIL_H_
