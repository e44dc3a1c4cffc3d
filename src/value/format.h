// The message formatting helper. Every fixed message text of the system is a
// literal with placeholders, filled by `Format`:
//   %v  default text form of a value (texts unchanged, numbers as the
//       language prints them, bool true/false, null "<nil>", lists "[a b]")
//   %s  a text unchanged
//   %d  an integer
//   %q  a double-quoted literal with escapes
//   %c  a character
//   %T  the type name of a value
//   %08X an unsigned number in upper-case hex, zero padded to 8 digits
//   %%  a percent sign
// A placeholder without an argument writes "%!v(MISSING)"; extra arguments
// are ignored. Arguments convert implicitly from Value, texts and integers.
#ifndef OVRA_VALUE_FORMAT_H_
#define OVRA_VALUE_FORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace ovra {

// One argument of `Format`: a value, a text, a signed or unsigned integer, or
// a floating-point number (formatted like a language number).
class FmtArg {
 public:
  enum class Type { kValue, kText, kInt, kUint, kDouble };
  FmtArg(const Value& v) : type_(Type::kValue), value_(&v) {}     // NOLINT
  FmtArg(std::string_view s) : type_(Type::kText), text_(s) {}    // NOLINT
  FmtArg(const std::string& s) : type_(Type::kText), text_(s) {}  // NOLINT
  FmtArg(const char* s) : type_(Type::kText), text_(s) {}         // NOLINT
  FmtArg(int i) : type_(Type::kInt), int_(i) {}                   // NOLINT
  FmtArg(long i) : type_(Type::kInt), int_(i) {}                  // NOLINT
  FmtArg(long long i) : type_(Type::kInt), int_(i) {}             // NOLINT
  FmtArg(unsigned i) : type_(Type::kUint), uint_(i) {}            // NOLINT
  FmtArg(unsigned long i) : type_(Type::kUint), uint_(i) {}       // NOLINT
  FmtArg(unsigned long long i) : type_(Type::kUint), uint_(i) {}  // NOLINT
  FmtArg(double d) : type_(Type::kDouble), double_(d) {}          // NOLINT
  FmtArg(bool) = delete;  // use Value::Bool so the intent is visible

  // Appends the argument for the verb `verb` ('v', 's', 'd', 'q', 'c', 'T',
  // 'X').
  void Append(char verb, std::string* out) const;

 private:
  Type type_;
  const Value* value_ = nullptr;
  std::string_view text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double double_ = 0;
};

std::string FormatArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  return FormatArgs(fmt, {FmtArg(args)...});
}

}  // namespace ovra

#endif  // OVRA_VALUE_FORMAT_H_
