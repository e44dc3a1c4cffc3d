// Number and text layouts shared by every package: the default text form of
// numbers, the JSON number form, and the `%q` quoting. Nobody formats numbers
// by hand elsewhere, so the forms stay the same in every message. Also the
// small text steps every layer needs (UTF-8 decoding and encoding, trimming
// blanks, splitting dotted names), kept here once so they agree everywhere.
#ifndef OVRA_VALUE_TEXT_H_
#define OVRA_VALUE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovra {

// Default text form of a number: shortest round-trip digits; plain notation
// when the decimal exponent x satisfies -4 <= x < 6, otherwise exponent form
// with a sign and at least two exponent digits (1e+06, 1.5e-05); "NaN",
// "+Inf", "-Inf"; negative zero is "-0".
std::string FormatNumber(double d);
void AppendNumber(double d, std::string* out);

// JSON (ECMAScript) number form: plain notation for 0 and magnitudes in
// [1e-6, 1e21), otherwise exponent form without leading exponent zeros
// (1e+21, 1.5e-7). Returns false for NaN and the infinities, which JSON cannot
// hold.
bool AppendJSONNumber(double d, std::string* out);

// A double-quoted literal with escapes (`%q`): \a \b \f \n \r \t \v \\ \",
// other control bytes and invalid UTF-8 as \xNN, non-printing code points as
// \uNNNN; printable UTF-8 is kept.
std::string Quote(std::string_view s);

// What a byte that starts no valid UTF-8 sequence decodes to.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the UTF-8 sequence starting at s[pos] (REQUIRES: pos < s.size()).
// Returns the number of bytes it takes and stores the code point in *r. A
// byte that does not start a valid, shortest-form sequence of a code point
// outside the surrogate range gives U+FFFD and a length of 1, so every byte
// is consumed exactly once and malformed text can never stall a reader.
size_t DecodeRune(std::string_view s, size_t pos, char32_t* r);

// Appends the UTF-8 form of r; a value that is not a valid code point
// (a surrogate, or above U+10FFFF) is written as U+FFFD.
void AppendRune(char32_t r, std::string* out);

// `s` without leading and trailing ASCII blanks (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

// Calls f(part) for each part of `s` split at every "." ("a..b" has an empty
// middle part; the empty text is one empty part) until f returns false.
template <typename F>
void ForEachDotPart(std::string_view s, F&& f) {
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      f(s.substr(start));
      return;
    }
    if (!f(s.substr(start, dot - start))) return;
    start = dot + 1;
  }
}

// The parts of `s` split as by ForEachDotPart; they refer into `s`.
std::vector<std::string_view> SplitDots(std::string_view s);

}  // namespace ovra

#endif  // OVRA_VALUE_TEXT_H_
