/*
 * Writes text as one quoted JSON literal in a single pass, handling ASCII byte by byte and
 * decoding everything from 0x80 up as UTF-8, so a multi-byte character is copied or replaced
 * whole.
 */
#include "parser/json_text.h"

#include "parser/unicode_chars.h"

namespace ovra::parser {

void AppendJSONString(std::string_view s, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"':
          *out += "\\\"";
          continue;
        case '\\':
          *out += "\\\\";
          continue;
        case '\n':
          *out += "\\n";
          continue;
        case '\r':
          *out += "\\r";
          continue;
        case '\t':
          *out += "\\t";
          continue;
        case '\b':
          *out += "\\b";
          continue;
        case '\f':
          *out += "\\f";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        *out += "\\u00";
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
      } else {
        out->push_back(static_cast<char>(c));
      }
      continue;
    }
    int w = 0;
    int32_t r = DecodeRune(s.substr(i), &w);
    // Width 1 marks a malformed byte, since a genuine U+FFFD in the input takes three bytes and is
    // copied unchanged.
    if (r == 0x2028 || r == 0x2029) {
      *out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (r == kRuneError && w == 1) {
      *out += "\\ufffd";
    } else {
      out->append(s.substr(i, static_cast<size_t>(w)));
    }
    i += static_cast<size_t>(w);
  }
  out->push_back('"');
}

}  // namespace ovra::parser
