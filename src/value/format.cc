/*
 * Expands a printf-like format into a string. FormatArgs walks the format once, copies plain
 * characters and lets each verb take the next argument, which appends itself. How a value is
 * printed by the default verbs depends on the argument's stored type and not on the verb, so %d
 * with a text simply appends that text.
 */
#include "value/format.h"

#include <cstdio>

#include "value/text.h"

namespace ovra {

void FmtArg::Append(char verb, std::string* out) const {
  switch (verb) {
    case 'q':
      if (type_ == Type::kText) {
        out->append(Quote(text_));
      } else if (type_ == Type::kValue && value_->IsText()) {
        out->append(Quote(value_->AsText()));
      } else {
        // Anything but a text is first rendered as by 'v' and then quoted; 'v' takes the default
        // branch, so this recursion is one level deep.
        std::string plain;
        Append('v', &plain);
        out->append(Quote(plain));
      }
      return;
    case 'T':
      switch (type_) {
        case Type::kValue:
          out->append(value_->TypeName());
          return;
        case Type::kText:
          out->append("string");
          return;
        case Type::kInt:
          out->append("int");
          return;
        case Type::kUint:
          out->append("uint");
          return;
        case Type::kDouble:
          out->append("number");
          return;
      }
      return;
    case 'c': {
      // An argument that is neither int nor uint has no code point here and gives the replacement
      // character.
      char32_t cp = type_ == Type::kInt    ? static_cast<char32_t>(int_)
                    : type_ == Type::kUint ? static_cast<char32_t>(uint_)
                                           : kReplacementChar;
      AppendRune(cp, out);
      return;
    }
    case 'X': {
      char buf[24];
      uint64_t u = type_ == Type::kUint ? uint_ : static_cast<uint64_t>(int_);
      // Eight digits are a minimum, not a limit: 255 gives 000000FF, while the int -1 gives
      // sixteen F's, which still fit in buf.
      std::snprintf(buf, sizeof(buf), "%08llX", static_cast<unsigned long long>(u));
      out->append(buf);
      return;
    }
    default:  // 'v', 's', 'd'
      switch (type_) {
        case Type::kValue:
          value_->AppendString(out);
          return;
        case Type::kText:
          out->append(text_);
          return;
        case Type::kInt:
          out->append(std::to_string(int_));
          return;
        case Type::kUint:
          out->append(std::to_string(uint_));
          return;
        case Type::kDouble:
          AppendNumber(double_, out);
          return;
      }
  }
}

std::string FormatArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  // The 16 bytes for each argument are an estimate that saves reallocations; longer output still
  // grows the string.
  out.reserve(fmt.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); i++) {
    char c = fmt[i];
    // A % at the very end has no verb after it and is copied as it stands.
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (verb == '0') {
      // %08X: the only padded verb in use.
      while (i < fmt.size() && fmt[i] != 'X') i++;
      verb = 'X';
    }
    // With the single argument 7, "%v %d" gives "7 %!d(MISSING)". Surplus arguments are ignored.
    if (next == args.end()) {
      out.append("%!");
      out.push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    next->Append(verb, &out);
    ++next;
  }
  return out;
}

}  // namespace ovra
