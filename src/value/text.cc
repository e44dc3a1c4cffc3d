#include "value/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ovra {
namespace {

// Shortest round-trip digits of a finite, non-zero |d| and its decimal
// exponent x (value = 0.d1d2d3... * 10^(x+1), i.e. d1.d2d3... * 10^x).
void ShortestDigits(double d, std::string* digits, int* exp10) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  digits->clear();
  for (char c : mant) {
    if (c >= '0' && c <= '9') digits->push_back(c);
  }
  // Strip trailing zeros (to_chars gives the shortest form already, but keep
  // the layout independent of that detail).
  while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
  *exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
}

void AppendPlain(const std::string& digits, int x, std::string* out) {
  int n = static_cast<int>(digits.size());
  if (x < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-x - 1), '0');
    out->append(digits);
  } else if (x + 1 >= n) {
    out->append(digits);
    out->append(static_cast<size_t>(x + 1 - n), '0');
  } else {
    out->append(digits, 0, x + 1);
    out->push_back('.');
    out->append(digits, x + 1, std::string::npos);
  }
}

void AppendExponent(const std::string& digits, int x, int min_exp_digits, std::string* out) {
  out->push_back(digits[0]);
  if (digits.size() > 1) {
    out->push_back('.');
    out->append(digits, 1, std::string::npos);
  }
  out->push_back('e');
  out->push_back(x < 0 ? '-' : '+');
  std::string ed = std::to_string(x < 0 ? -x : x);
  if (static_cast<int>(ed.size()) < min_exp_digits) {
    out->append(min_exp_digits - ed.size(), '0');
  }
  out->append(ed);
}

}  // namespace

void AppendNumber(double d, std::string* out) {
  if (std::isnan(d)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(d)) {
    out->append(d > 0 ? "+Inf" : "-Inf");
    return;
  }
  if (d == 0) {
    out->append(std::signbit(d) ? "-0" : "0");
    return;
  }
  if (d < 0) {
    out->push_back('-');
    d = -d;
  }
  // Fast path for integral values of moderate size, the common case.
  if (d < 1e6 && d == std::floor(d)) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), static_cast<int64_t>(d));
    out->append(buf, res.ptr - buf);
    return;
  }
  std::string digits;
  int x = 0;
  ShortestDigits(d, &digits, &x);
  if (x >= -4 && x < 6) {
    AppendPlain(digits, x, out);
  } else {
    AppendExponent(digits, x, 2, out);
  }
}

std::string FormatNumber(double d) {
  std::string out;
  AppendNumber(d, &out);
  return out;
}

bool AppendJSONNumber(double d, std::string* out) {
  if (std::isnan(d) || std::isinf(d)) return false;
  if (d == 0) {
    // JSON has no negative zero form worth keeping; ECMAScript writes 0.
    out->push_back(std::signbit(d) ? '-' : '0');
    if (std::signbit(d)) out->push_back('0');
    return true;
  }
  if (d < 0) {
    out->push_back('-');
    d = -d;
  }
  std::string digits;
  int x = 0;
  ShortestDigits(d, &digits, &x);
  if (d >= 1e-6 && d < 1e21) {
    AppendPlain(digits, x, out);
  } else {
    AppendExponent(digits, x, 1, out);
  }
  return true;
}

namespace {

bool IsPrintableRune(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    switch (c) {
      case '\a':
        out.append("\\a");
        i++;
        continue;
      case '\b':
        out.append("\\b");
        i++;
        continue;
      case '\f':
        out.append("\\f");
        i++;
        continue;
      case '\n':
        out.append("\\n");
        i++;
        continue;
      case '\r':
        out.append("\\r");
        i++;
        continue;
      case '\t':
        out.append("\\t");
        i++;
        continue;
      case '\v':
        out.append("\\v");
        i++;
        continue;
      case '\\':
        out.append("\\\\");
        i++;
        continue;
      case '"':
        out.append("\\\"");
        i++;
        continue;
      default:
        break;
    }
    char32_t cp = 0;
    size_t n = DecodeRune(s, i, &cp);
    if (n == 1 && cp == kReplacementChar && c >= 0x80) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      i++;
      continue;
    }
    if (IsPrintableRune(cp)) {
      out.append(s.substr(i, n));
    } else if (cp < 0x80) {
      out.append("\\x");
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 15]);
    } else if (cp < 0x10000) {
      char buf[12];
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(cp));
      out.append(buf);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof(buf), "\\U%08x", static_cast<unsigned>(cp));
      out.append(buf);
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

size_t DecodeRune(std::string_view s, size_t pos, char32_t* r) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *r = b0;
    return 1;
  }
  // Lead byte: sequence length, payload bits and the allowed range of the
  // second byte (which rules out overlong forms, surrogates and values above
  // U+10FFFF in one check).
  size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *r = kReplacementChar;
    return 1;
  }
  if (avail < len || p[1] < lo || p[1] > hi) {
    *r = kReplacementChar;
    return 1;
  }
  cp = (cp << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < len; i++) {
    if (p[i] < 0x80 || p[i] > 0xBF) {
      *r = kReplacementChar;
      return 1;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *r = cp;
  return len;
}

void AppendRune(char32_t r, std::string* out) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  ForEachDotPart(s, [&](std::string_view part) {
    parts.push_back(part);
    return true;
  });
  return parts;
}

}  // namespace ovra
