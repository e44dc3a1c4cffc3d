#include "common/stringutil/runes.h"

#include <cstdint>

namespace ovra::common::stringutil {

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

RuneSlice StringToRuneSlice(std::string_view s) {
  RuneSlice out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    char32_t r;
    pos += DecodeRune(s, pos, &r);
    out.push_back(r);
  }
  return out;
}

std::string RuneSliceToString(std::u32string_view buf) {
  std::string out;
  out.reserve(buf.size());
  for (char32_t r : buf) AppendRune(r, &out);
  return out;
}

std::string GenerateRollingString(std::string_view seq, int64_t size) {
  if (seq.empty() || size <= 0) return std::string();
  // Cheap path for the common single-byte fill (blanks).
  if (seq.size() == 1 && static_cast<unsigned char>(seq[0]) < 0x80) {
    return std::string(static_cast<size_t>(size), seq[0]);
  }
  RuneSlice runes = StringToRuneSlice(seq);
  std::string out;
  for (int64_t i = 0; i < size; i++) AppendRune(runes[i % runes.size()], &out);
  return out;
}

}  // namespace ovra::common::stringutil
