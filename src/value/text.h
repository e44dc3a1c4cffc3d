// Number and text layouts shared by every package: the default text form of
// numbers, the JSON number form, and the `%q` quoting. Nobody formats numbers
// by hand elsewhere, so the forms stay the same in every message.
#ifndef OVRA_VALUE_TEXT_H_
#define OVRA_VALUE_TEXT_H_

#include <string>
#include <string_view>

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

}  // namespace ovra

#endif  // OVRA_VALUE_TEXT_H_
