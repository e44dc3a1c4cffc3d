// The escape decoder for double-quoted string literals.
#include <string>
#include <string_view>

#include "parser/lexer.h"
#include "parser/unicode_chars.h"

namespace ovra::parser {

namespace {

// Yields -1 for a character that is no hex digit; the caller must test for it before shifting the
// result into a value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one character or escape at the start of `s` into `out` and
// returns the number of bytes used, or 0 for invalid syntax.
size_t DecodeOne(std::string_view s, std::string* out) {
  // Unsigned, so that UTF-8 bytes compare as 0x80 and above even where char is signed. `s` must
  // not be empty.
  unsigned char c = static_cast<unsigned char>(s[0]);
  // A quote inside the literal has to be written as an escape, and a raw line break is invalid.
  if (c == '"' || c == '\n') return 0;
  if (c >= 0x80) {
    int w = 1;
    AppendRune(DecodeRune(s, &w), out);  // malformed bytes become U+FFFD
    return static_cast<size_t>(w);
  }
  if (c != '\\') {
    out->push_back(static_cast<char>(c));
    return 1;
  }
  // A backslash with nothing after it is invalid: the text "abc\" with its outer quotes removed
  // ends in one.
  if (s.size() < 2) return 0;
  char e = s[1];
  switch (e) {
    case 'a':
      out->push_back('\a');
      return 2;
    case 'b':
      out->push_back('\b');
      return 2;
    case 'f':
      out->push_back('\f');
      return 2;
    case 'n':
      out->push_back('\n');
      return 2;
    case 'r':
      out->push_back('\r');
      return 2;
    case 't':
      out->push_back('\t');
      return 2;
    case 'v':
      out->push_back('\v');
      return 2;
    case '\\':
      out->push_back('\\');
      return 2;
    case '"':
      out->push_back('"');
      return 2;
    case 'x':
    case 'u':
    case 'U': {
      // The digit count is fixed per escape, so \x414 is the byte 0x41 followed by a plain 4.
      size_t n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      if (s.size() < 2 + n) return 0;
      int32_t v = 0;
      for (size_t i = 0; i < n; i++) {
        int d = HexDigit(s[2 + i]);
        if (d < 0) return 0;
        v = (v << 4) | d;
        // Checked after every digit, because eight hex digits could otherwise overflow the signed
        // 32-bit value.
        if (v > 0x10FFFF && e == 'U') return 0;
      }
      if (e == 'x') {
        out->push_back(static_cast<char>(v));  // a raw byte
      } else {
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        AppendRune(v, out);
      }
      return 2 + n;
    }
    default:
      break;
  }
  if (e >= '0' && e <= '7') {
    // Octal escapes take exactly three digits: \101 gives 1*64 + 0*8 + 1 = 65, and \400 is 256,
    // too large for a byte.
    if (s.size() < 4) return 0;
    int v = 0;
    for (size_t i = 1; i < 4; i++) {
      char d = s[i];
      if (d < '0' || d > '7') return 0;
      v = v * 8 + (d - '0');
    }
    if (v > 255) return 0;
    out->push_back(static_cast<char>(v));
    return 4;
  }
  return 0;
}

}  // namespace

// Strips the outer quotes and decodes piece by piece until nothing is left. On false, `out` may
// hold the part decoded before the bad spot.
bool UnquoteDoubleQuoted(std::string_view quoted, std::string* out) {
  out->clear();
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  std::string_view in = quoted.substr(1, quoted.size() - 2);
  out->reserve(in.size());
  while (!in.empty()) {
    size_t used = DecodeOne(in, out);
    if (used == 0) return false;
    in.remove_prefix(used);
  }
  return true;
}

}  // namespace ovra::parser
