// Package str: functions on texts.
//
// Texts are UTF-8; every index and length counts code points, so "é" is one
// character however many bytes it takes. Bytes that are no valid UTF-8 count
// as one character each and are kept as they are (nothing is replaced
// behind the program's back).
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwctype>

#include "common/stringutil/runes.h"
#include "stdlib/lib_func.h"
#include "stdlib/text_util.h"
#include "value/format.h"
#include "value/text.h"

namespace ovra::stdlib {
namespace {

namespace su = common::stringutil;

// Walks the whole text through RuneCount, so the cost grows with its size in bytes; an empty text
// gives 0.
Result Len(const Call& c) {
  const std::string* s = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  return Value::Number(static_cast<double>(RuneCount(*s)));
}

// Case mapping by the C.UTF-8 character tables (ASCII only where the
// machine lacks them).
locale_t Utf8Locale() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // locale is kept for the life of the process. On failure newlocale returns a zero locale, which
  // MapCase tests for before it calls the wide functions.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Maps one code point to one code point, so upper case of "ß" does not become "SS". The size in
// bytes may still change, because the mapped character can have a longer or shorter encoding; the
// reserve is only a first guess.
Result MapCase(const Call& c, bool upper) {
  const std::string* s = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  locale_t loc = Utf8Locale();
  std::string out;
  out.reserve(s->size());
  for (size_t pos = 0; pos < s->size();) {
    char32_t r = 0;
    size_t n = ovra::DecodeRune(*s, pos, &r);
    // A broken byte is decoded as the replacement character with length 1. A real U+FFFD in the
    // text takes three bytes, so the length tells the two apart.
    bool valid = !(r == kReplacementChar && n == 1);
    char32_t m = r;
    if (valid) {
      if (loc != static_cast<locale_t>(0)) {
        m = static_cast<char32_t>(upper ? towupper_l(static_cast<wint_t>(r), loc)
                                        : towlower_l(static_cast<wint_t>(r), loc));
      } else if (r < 0x80) {
        // std::toupper and std::tolower are defined only for unsigned char values and EOF, hence
        // the bound of 0x80 on this branch.
        m = static_cast<char32_t>(upper ? std::toupper(static_cast<int>(r))
                                        : std::tolower(static_cast<int>(r)));
      }
    }
    // Copying the source bytes keeps an invalid byte as it was; AppendRune would write the three
    // bytes of U+FFFD in its place.
    if (m == r) {
      out.append(*s, pos, n);
    } else {
      ovra::AppendRune(m, &out);
    }
    pos += n;
  }
  return Value::Text(std::move(out));
}

// ASCII white space only, so a no-break space is not trimmed. None of these bytes occurs inside a
// multi-byte UTF-8 sequence, so a search by bytes cannot cut a character in two.
constexpr std::string_view kSpace = " \t\n\v\f\r";

Result Trim(const Call& c, bool left, bool right) {
  const std::string* s = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  std::string_view v = *s;
  if (left) {
    size_t b = v.find_first_not_of(kSpace);
    // In a text of nothing but white space the search gives npos, for which substr would throw;
    // the result is an empty view instead.
    v = b == std::string_view::npos ? std::string_view() : v.substr(b);
  }
  if (right) {
    size_t e = v.find_last_not_of(kSpace);
    // e is the index of the last byte to keep, so the length is e + 1: for "ab " e is 1 and two
    // bytes stay. A view already emptied by the left trim gives npos here too.
    v = e == std::string_view::npos ? std::string_view() : v.substr(0, e + 1);
  }
  return Value::Text(v);
}

// With a separator that is not empty, the list has one part more than there are matches: "a,,b" at
// "," gives "a", "" and "b", and an empty text gives one empty part. With an empty separator, an
// empty text gives an empty list.
Result Split(const Call& c) {
  const std::string *s = nullptr, *sep = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Text(1, &sep));
  std::vector<Value> parts;
  if (sep->empty()) {
    std::vector<size_t> b = RuneStarts(*s);
    // The last entry of b is the size of the text and begins no character, so the loop stops one
    // short and b[i + 1] stays in range.
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      parts.push_back(Value::Text(std::string_view(*s).substr(b[i], b[i + 1] - b[i])));
    }
    return Value::NewList(std::move(parts));
  }
  size_t start = 0;
  while (true) {
    size_t at = s->find(*sep, start);
    if (at == std::string::npos) break;
    parts.push_back(Value::Text(std::string_view(*s).substr(start, at - start)));
    // Searching on behind the separator keeps matches from overlapping: "aaa" split at "aa" gives
    // "" and "a".
    start = at + sep->size();
  }
  // The rest after the last match. When the text ends with a separator, start equals the size and
  // this adds an empty last part.
  parts.push_back(Value::Text(std::string_view(*s).substr(start)));
  return Value::NewList(std::move(parts));
}

Result Join(const Call& c) {
  std::vector<Value> items;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  // Points at the shared empty text until an argument replaces it, so the loop needs no case for a
  // missing separator.
  const std::string* sep = &kEmptyText;
  if (c.Has(1)) OVRA_RETURN_IF_ERROR(c.Text(1, &sep));
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(*sep);
    items[i].AppendString(&out);
    // Tested after each item, so out can pass the limit by no more than one separator and one item
    // before the call fails.
    if (out.size() > kMaxTextBytes) return c.Fail("the result would be too long");
  }
  return Value::Text(std::move(out));
}

// Matches are taken from left to right in the source text and the inserted text is not searched
// again, so replacing "a" by "aa" ends after one pass.
Result Replace(const Call& c) {
  const std::string *s = nullptr, *from = nullptr, *to = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Text(1, &from));
  OVRA_RETURN_IF_ERROR(c.Text(2, &to));
  std::string out;
  if (from->empty()) {
    // An empty text occurs before every character and at the end.
    std::vector<size_t> b = RuneStarts(*s);
    // For "ab" and the replacement "-" the loop writes "-a-b" and the append after it adds the
    // final "-".
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      out.append(*to);
      out.append(*s, b[i], b[i + 1] - b[i]);
      if (out.size() > kMaxTextBytes) return c.Fail("the result would be too long");
    }
    out.append(*to);
    return Value::Text(std::move(out));
  }
  size_t start = 0;
  while (true) {
    size_t at = s->find(*from, start);
    if (at == std::string::npos) break;
    out.append(*s, start, at - start);
    out.append(*to);
    if (out.size() > kMaxTextBytes) return c.Fail("the result would be too long");
    start = at + from->size();
  }
  // The tail behind the last match; when nothing matched, start is still 0 and this copies the
  // whole text.
  out.append(*s, start);
  return Value::Text(std::move(out));
}

Result Contains(const Call& c) {
  const std::string *s = nullptr, *part = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Text(1, &part));
  // An empty part is found at offset 0 of any text, even an empty one, so the answer is then true.
  return Value::Bool(s->find(*part) != std::string::npos);
}

Result Index(const Call& c, bool last) {
  const std::string *s = nullptr, *part = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Text(1, &part));
  // An empty part is found at 0 by find and at the size by rfind, so the last index of "" is the
  // length of the text.
  size_t at = last ? s->rfind(*part) : s->find(*part);
  if (at == std::string::npos) return Value::Number(-1);
  // The search yields a byte offset, and counting the characters before it turns that into an
  // index: in "éa" the "a" is at byte 2, and the prefix "é" counts 1.
  return Value::Number(static_cast<double>(RuneCount(std::string_view(*s).substr(0, at))));
}

Result Sub(const Call& c) {
  const std::string* s = nullptr;
  int64_t start = 0;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Whole(1, &start));
  std::vector<size_t> b = RuneStarts(*s);
  // RuneStarts returns at least the end offset, so this cannot wrap below zero; it is the number
  // of characters, 0 for an empty text.
  const size_t n = b.size() - 1;
  int64_t end = static_cast<int64_t>(n);
  if (c.Has(2)) OVRA_RETURN_IF_ERROR(c.Whole(2, &end));
  auto [from, to] = ClampRange(start, end, n);
  // The bounds index b, whose entry n is the size of the text, so an end of n needs no special
  // case. The subtraction relies on from <= to <= n.
  return Value::Text(std::string_view(*s).substr(b[from], b[to] - b[from]));
}

Result Repeat(const Call& c) {
  const std::string* s = nullptr;
  int64_t count = 0;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Whole(1, &count));
  if (count < 0) return c.BadArgument(1, "a whole number of at least 0");
  // Dividing the limit avoids the overflow that multiplying size by count could cause: a text of 3
  // bytes may be repeated up to 44739242 times. An empty text must skip the test, as it would
  // divide by zero.
  if (!s->empty() && static_cast<uint64_t>(count) > kMaxTextBytes / s->size()) {
    return c.Fail("the result would be too long");
  }
  std::string out;
  out.reserve(s->size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.append(*s);
  return Value::Text(std::move(out));
}

Result Pad(const Call& c, bool left) {
  const std::string* s = nullptr;
  int64_t width = 0;
  static const std::string kBlank = " ";
  const std::string* pad = &kBlank;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Whole(1, &width));
  if (c.Has(2)) {
    OVRA_RETURN_IF_ERROR(c.Text(2, &pad));
    if (pad->empty()) return c.BadArgument(2, "a text of at least one character");
  }
  // Measured in characters, not bytes: "é" padded to width 3 lacks 2.
  int64_t missing = width - static_cast<int64_t>(RuneCount(*s));
  // A text that is already wide enough comes back unchanged and is never cut; a zero or negative
  // width ends here as well.
  if (missing <= 0) return c[0];
  // A character takes at most four bytes in UTF-8, so a fill of up to a quarter of the limit in
  // characters, 33554432, stays within kMaxTextBytes.
  if (static_cast<uint64_t>(missing) > kMaxTextBytes / 4) {
    return c.Fail("the result would be too long");
  }
  std::string fill = su::GenerateRollingString(*pad, missing);
  return Value::Text(left ? fill + *s : *s + fill);
}

// Compares bytes, so case and different encodings of the same accented letter matter; an empty
// part gives true at both ends.
Result Affix(const Call& c, bool start) {
  const std::string *s = nullptr, *part = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  OVRA_RETURN_IF_ERROR(c.Text(1, &part));
  return Value::Bool(start ? s->starts_with(*part) : s->ends_with(*part));
}

Result ToNumber(const Call& c) {
  if (c.Has(0) && c[0].IsNumber()) return c[0];
  const std::string* s = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &s));
  double d = 0;
  // ParseNumber wants the whole text to be a number, so "12px" and "" fail the call instead of
  // giving 12 or 0.
  if (!ParseNumber(*s, &d)) return c.Fail(Format("%q is no number", *s));
  return Value::Number(d);
}

Result ToText(const Call& c) { return Value::Text(c[0].String()); }

// One placeholder of `format` filled from `v`.
Error FormatOne(const Call& c, char verb, int precision, const Value& v, size_t argIndex,
                std::string* out) {
  // FormatText lets through only the verbs that have a case here. A verb added to its list alone
  // would use up an argument and print nothing.
  switch (verb) {
    case 'v':
    case 's':
      v.AppendString(out);
      return nullptr;
    case 'q':
      FmtArg(v).Append('q', out);
      return nullptr;
    case 'd': {
      double d = 0;
      // The order counts: AsNumber is called only once the value is known to be a number, and d is
      // set inside the isfinite test before trunc reads it. Infinity, NaN and 3.5 are refused.
      if (!v.IsNumber() || !std::isfinite(d = v.AsNumber()) || std::trunc(d) != d) {
        return c.Fail(
            Format("%%d needs a whole number, not %s (argument %v)", ShownValue(v), argIndex + 1));
      }
      // The largest double has 309 digits before the point, so digits, sign and the closing zero
      // fit.
      char buf[400];
      std::snprintf(buf, sizeof(buf), "%.0f", d);
      out->append(buf);
      return nullptr;
    }
    case 'f': {
      if (!v.IsNumber()) {
        return c.Fail(
            Format("%%f needs a number, not %s (argument %v)", ShownValue(v), argIndex + 1));
      }
      double d = v.AsNumber();
      // Infinity and NaN have no decimals, so the precision is ignored for them.
      if (!std::isfinite(d)) {
        AppendNumber(d, out);
        return nullptr;
      }
      // 400 bytes cover the sign, up to 309 digits, the point and the closing zero; the decimals
      // come on top, at most 999 as FormatText reads them.
      std::vector<char> buf(400 + static_cast<size_t>(precision));
      std::snprintf(buf.data(), buf.size(), "%.*f", precision, d);
      out->append(buf.data());
      return nullptr;
    }
    case 'x': {
      static const char kHex[] = "0123456789abcdef";
      if (v.IsText()) {
        // Two digits for each byte, not each character: "é" gives "c3a9". The unsigned type
        // matters, since a negative char would index before the start of kHex.
        for (unsigned char ch : v.AsText()) {
          out->push_back(kHex[ch >> 4]);
          out->push_back(kHex[ch & 15]);
        }
        return nullptr;
      }
      double d = 0;
      if (!v.IsNumber() || !std::isfinite(d = v.AsNumber()) || std::trunc(d) != d ||
          std::fabs(d) > 18446744073709551615.0) {
        return c.Fail(Format("%%x needs a whole number or a text, not %s (argument %v)",
                             ShownValue(v), argIndex + 1));
      }
      // The sign is written separately because the digits come from the unsigned magnitude: -255
      // gives "-ff".
      if (d < 0) out->push_back('-');
      uint64_t u = static_cast<uint64_t>(std::fabs(d));
      char buf[24];
      std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(u));
      out->append(buf);
      return nullptr;
    }
  }
  return nullptr;
}

// Copies plain bytes and hands each placeholder to FormatOne with the next argument. Placeholders
// and values must match in number, otherwise the call fails. Argument 0 is the template, so the
// values start at 1.
Result FormatText(const Call& c) {
  const std::string* tmpl = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &tmpl));
  std::string out;
  size_t next = 1;
  const std::string& t = *tmpl;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') {
      out.push_back(t[i]);
      continue;
    }
    // Keeps the position of the "%" for the messages while i moves on to the verb. They report it
    // in characters from 0, so the bad placeholder in "é%z" is at position 1.
    size_t at = i;
    if (++i >= t.size()) return c.Fail("the template ends with a lone %");
    if (t[i] == '%') {
      out.push_back('%');
      continue;
    }
    int precision = 6;
    if (t[i] == '.') {
      size_t digits = ++i;
      precision = 0;
      // Stops after three digits, which caps the precision at 999; a fourth digit then fails the
      // test for 'f' below. For "%.2f" the loop sets precision to 2 and leaves i on the 'f'.
      while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - digits < 3) {
        precision = precision * 10 + (t[i] - '0');
        ++i;
      }
      if (i == digits || i >= t.size() || t[i] != 'f') {
        return c.Fail(Format("placeholder at position %v should be %%.Nf with N from 0 to 999",
                             RuneCount(std::string_view(t).substr(0, at))));
      }
    }
    char verb = t[i];
    if (std::string_view("vsdfqx").find(verb) == std::string_view::npos) {
      // The unknown verb may be a character of several bytes; its decoded length lets the message
      // quote it whole.
      size_t n = 0;
      char32_t r = 0;
      n = ovra::DecodeRune(t, i, &r);
      return c.Fail(Format("unknown placeholder %%%s at position %v", t.substr(i, n),
                           RuneCount(std::string_view(t).substr(0, at))));
    }
    // c.size() includes the template, so next reaches it exactly when the values are used up.
    if (next >= c.size()) {
      return c.Fail(Format("no argument for placeholder %s at position %v",
                           t.substr(at, i - at + 1), RuneCount(std::string_view(t).substr(0, at))));
    }
    OVRA_RETURN_IF_ERROR(FormatOne(c, verb, precision, c[next], next, &out));
    ++next;
    if (out.size() > kMaxTextBytes) return c.Fail("the result would be too long");
  }
  // Both counts leave out the template: with three values and one placeholder, c.size() is 4 and
  // next is 2, reported as 3 given, 1 used.
  if (next < c.size()) {
    return c.Fail(Format("too many values: %v given, %v used", c.size() - 1, next - 1));
  }
  return Value::Text(std::move(out));
}

}  // namespace

// Functions with a direction or side flag are bound twice, through lambdas that fix the flag. The
// order of names in a parameter text must match the argument indexes its function reads; the "?"
// in join, sub, padLeft and padRight marks the argument tested with c.Has.
PackageSpec StrPackage() {
  return {
      "str",
      "Package str provides functions on texts; indexes count characters.",
      {},
      {
          {"len", "s", "Len returns the number of characters of a text.", Len},
          {"upper", "s", "Upper returns a text in upper case.",
           [](const Call& c) { return MapCase(c, true); }},
          {"lower", "s", "Lower returns a text in lower case.",
           [](const Call& c) { return MapCase(c, false); }},
          {"trim", "s", "Trim returns a text without leading and trailing white space.",
           [](const Call& c) { return Trim(c, true, true); }},
          {"trimLeft", "s", "TrimLeft returns a text without leading white space.",
           [](const Call& c) { return Trim(c, true, false); }},
          {"trimRight", "s", "TrimRight returns a text without trailing white space.",
           [](const Call& c) { return Trim(c, false, true); }},
          {"split", "s, sep",
           "Split returns the parts of a text between separators; an empty separator gives the "
           "characters.",
           Split},
          {"join", "list, sep?",
           "Join returns the text forms of the items of a list joined by a separator.", Join},
          {"replace", "s, old, new",
           "Replace returns a text with every occurrence of old replaced by new.", Replace},
          {"contains", "s, part", "Contains tells whether a text contains another.", Contains},
          {"index", "s, part",
           "Index returns the position of the first occurrence of part in a text, or -1.",
           [](const Call& c) { return Index(c, false); }},
          {"lastIndex", "s, part",
           "LastIndex returns the position of the last occurrence of part in a text, or -1.",
           [](const Call& c) { return Index(c, true); }},
          {"sub", "s, start, end?",
           "Sub returns the characters from start up to but not including end; negative "
           "positions count from the end.",
           Sub},
          {"repeat", "s, count", "Repeat returns a text repeated count times.", Repeat},
          {"padLeft", "s, width, pad?",
           "PadLeft returns a text padded on the left to width characters, with spaces by "
           "default.",
           [](const Call& c) { return Pad(c, true); }},
          {"padRight", "s, width, pad?",
           "PadRight returns a text padded on the right to width characters, with spaces by "
           "default.",
           [](const Call& c) { return Pad(c, false); }},
          {"startsWith", "s, prefix", "StartsWith tells whether a text begins with a prefix.",
           [](const Call& c) { return Affix(c, true); }},
          {"endsWith", "s, suffix", "EndsWith tells whether a text ends with a suffix.",
           [](const Call& c) { return Affix(c, false); }},
          {"toNumber", "s", "ToNumber returns the number a text holds.", ToNumber},
          {"toText", "value", "ToText returns the default text form of a value.", ToText},
          {"format", "template, values...",
           "Format returns a template with its placeholders %v %s %d %f %.Nf %q %x %% filled.",
           FormatText},
      },
  };
}

}  // namespace ovra::stdlib
