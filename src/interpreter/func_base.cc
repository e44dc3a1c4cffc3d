/*
 * Checks arguments for the inbuilt functions: a fitting value comes back in the Result, any other
 * becomes a plain error naming its position, and only the number check converts, through
 * ParseNumberText.
 */
#include "interpreter/func_base.h"

#include <charconv>
#include <cmath>

#include "value/format.h"

namespace ovra::interpreter {

bool ParseNumberText(const std::string& text, double* out) {
  const char* first = text.data();
  const char* last = first + text.size();
  // A leading plus sign is accepted like in number literals of other tools;
  // from_chars itself only takes a minus.
  if (first != last && *first == '+') {
    ++first;
    // Without this, "+-5" would read as -5, because from_chars accepts the minus.
    if (first != last && *first == '-') return false;
  }
  if (first == last) return false;
  double d = 0;
  auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  // "5x" stops at the x and "1e999" is out of range; both fail and leave *out untouched.
  if (ec != std::errc() || ptr != last) return false;
  *out = d;
  return true;
}

Result inbuildBaseFunc::AssertNumParam(int index, const Value& value) {
  if (value.IsNumber()) return value;
  double d = 0;
  // The texts "inf" and "nan" pass too, so a result need not be finite.
  if (ParseNumberText(value.String(), &d)) return Value::Number(d);
  return NewError(Format("Parameter %v should be a number", index));
}

Result inbuildBaseFunc::AssertMapParam(int index, const Value& value) {
  if (value.IsMap()) return value;
  return NewError(Format("Parameter %v should be a map", index));
}

Result inbuildBaseFunc::AssertListParam(int index, const Value& value) {
  if (value.IsList()) return value;
  return NewError(Format("Parameter %v should be a list", index));
}

}  // namespace ovra::interpreter
