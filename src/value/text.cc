/*
 * Turns doubles into text in two layouts, quotes text as an escaped literal, and decodes, encodes,
 * trims and splits text. Both number writers deal with zero, NaN and the infinities themselves,
 * strip the sign, and take the shortest digits plus a decimal exponent from one helper. The
 * magnitude then picks plain or exponent layout. Quoting walks its input one decoded code point at
 * a time and relies on the decoder always advancing by at least one byte. The functions share no
 * mutable state, and the appending ones add to the end of the caller's string without clearing it.
 */
#include "value/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ovra {
namespace {

// The shortest round-trip decimal digits of a finite, non-zero |d| (at most
// 17, no trailing zeros) and its decimal exponent x: d1.d2d3... * 10^x. Made
// in place, without heap texts: numbers are written as text all the time.
struct Digits {
  char buf[32];
  size_t size = 0;
  int exp10 = 0;
  // The view points into `buf`, so it must not outlive this struct.
  std::string_view view() const { return std::string_view(buf, size); }
};

// Has to_chars write scientific form, then collects the digits before the 'e' and drops the point.
// For example 0.0015 is written as "1.5e-03" and gives the digits "15" with exponent -3. Callers
// remove the sign and handle zero and non-finite values first.
void ShortestDigits(double d, Digits* out) {
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof(sci), d, std::chars_format::scientific);
  const char* p = sci;
  out->size = 0;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') out->buf[out->size++] = *p;
  }
  // Strip trailing zeros (to_chars gives the shortest form already, but keep
  // the layout independent of that detail).
  while (out->size > 1 && out->buf[out->size - 1] == '0') --out->size;
  int exp = 0;
  // from_chars accepts a leading '-' but not a '+', so a plus sign is stepped over here.
  if (p < res.ptr) std::from_chars(p[1] == '+' ? p + 2 : p + 1, res.ptr, exp);
  out->exp10 = exp;
}

// Places the decimal point by the exponent x. Digits "15" with x = -3 give "0." plus two zeros
// plus "15", so 0.0015; "12" with x = 3 is padded to 1200; "1234" with x = 1 is split into 12.34.
void AppendPlain(std::string_view digits, int x, std::string* out) {
  int n = static_cast<int>(digits.size());
  if (x < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-x - 1), '0');
    out->append(digits);
  } else if (x + 1 >= n) {
    out->append(digits);
    out->append(static_cast<size_t>(x + 1 - n), '0');
  } else {
    out->append(digits.substr(0, static_cast<size_t>(x + 1)));
    out->push_back('.');
    out->append(digits.substr(static_cast<size_t>(x + 1)));
  }
}

// `digits` must not be empty. A one-digit mantissa gets no point, and the exponent is zero-padded
// to `min_exp_digits`: digits "1" with x = 6 give "1e+06" for a minimum of 2, and "1e+6" for a
// minimum of 1.
void AppendExponent(std::string_view digits, int x, int min_exp_digits, std::string* out) {
  out->push_back(digits[0]);
  if (digits.size() > 1) {
    out->push_back('.');
    out->append(digits.substr(1));
  }
  out->push_back('e');
  out->push_back(x < 0 ? '-' : '+');
  char ed[16];
  auto res = std::to_chars(ed, ed + sizeof(ed), x < 0 ? -x : x);
  const size_t len = static_cast<size_t>(res.ptr - ed);
  if (len < static_cast<size_t>(min_exp_digits)) {
    out->append(static_cast<size_t>(min_exp_digits) - len, '0');
  }
  out->append(ed, len);
}

}  // namespace

void AppendNumber(double d, std::string* out) {
  // Integers below 10^6 in size, the common case, are their digits.
  if (d > -1e6 && d < 1e6) {
    // The range test above must come first: converting a double that does not fit int32_t is
    // undefined. NaN fails both comparisons and so never gets here.
    const auto i = static_cast<int32_t>(d);
    // A fraction does not survive the round trip through the integer, and negative zero is turned
    // away by its sign bit so that it can still print as "-0".
    if (static_cast<double>(i) == d && (i != 0 || !std::signbit(d))) {
      static constexpr char kPairs[] =
          "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
          "8081828384858687888990919293949596979899";
      // Six digits and a sign need at most 7 bytes.
      char buf[8];
      char* p = buf + sizeof(buf);
      uint32_t u = i < 0 ? static_cast<uint32_t>(-i) : static_cast<uint32_t>(i);
      // Fills the buffer from its end, two digits per step: 12345 writes "45", then "23", and
      // leaves 1 for the line after the loop.
      while (u >= 10) {
        const uint32_t pair = (u % 100) * 2;
        u /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
      }
      // A remainder of 0 after a pair would be a leading zero, so it is written only when nothing
      // else has been, that is for the number 0 itself.
      if (u != 0 || p == buf + sizeof(buf)) *--p = static_cast<char>('0' + u);
      if (i < 0) *--p = '-';
      out->append(p, static_cast<size_t>(buf + sizeof(buf) - p));
      return;
    }
  }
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
  Digits digits;
  ShortestDigits(d, &digits);
  // The layout depends on the decimal exponent of the shortest digits: 0.0001 (exponent -4) stays
  // plain, while 0.00001 becomes "1e-05".
  if (digits.exp10 >= -4 && digits.exp10 < 6) {
    AppendPlain(digits.view(), digits.exp10, out);
  } else {
    AppendExponent(digits.view(), digits.exp10, 2, out);
  }
}

std::string FormatNumber(double d) {
  std::string out;
  AppendNumber(d, &out);
  return out;
}

bool AppendJSONNumber(double d, std::string* out) {
  // Tested before anything is appended, so a refused number leaves `out` unchanged.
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
  Digits digits;
  ShortestDigits(d, &digits);
  // `d` is already the magnitude here, so one range serves both signs.
  if (d >= 1e-6 && d < 1e21) {
    AppendPlain(digits.view(), digits.exp10, out);
  } else {
    AppendExponent(digits.view(), digits.exp10, 1, out);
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
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF, which Unicode
  // reserves as noncharacters.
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
    // Each named escape uses `continue` to go straight to the next byte of the loop, past the
    // decoding below.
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
    // A length of 1 separates a malformed byte from a genuine U+FFFD in the text, which decodes
    // with a length of 3. The raw byte is escaped so that its value is kept.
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
      // Only code points below 0x20 and 0x7F get here, so two hex digits are enough.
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

// Checks the lead byte, then the second byte against a range narrowed by that lead, then the rest.
// The bytes E2 82 AC start with payload 2, grow to 0x82 and end as 0x20AC, with 3 returned.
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
  // The length test must stay first: it keeps `p[1]` here and the later bytes in the loop within
  // the text.
  if (avail < len || p[1] < lo || p[1] > hi) {
    *r = kReplacementChar;
    return 1;
  }
  cp = (cp << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < len; i++) {
    if (p[i] < 0x80 || p[i] > 0xBF) {
      *r = kReplacementChar;
      // Only the lead byte is consumed, so the caller decodes the bytes after it afresh.
      return 1;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *r = cp;
  return len;
}

// Picks the shortest form by size and spreads the bits six to a continuation byte: 0x20AC becomes
// E2 82 AC. The replacement happens first, so the four-byte branch never sees a value above
// U+10FFFF.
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
  // Cannot fail, since a non-blank character was found above.
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  ForEachDotPart(s, [&](std::string_view part) {
    parts.push_back(part);
    // Returning true keeps the walk going to the last part.
    return true;
  });
  return parts;
}

}  // namespace ovra
