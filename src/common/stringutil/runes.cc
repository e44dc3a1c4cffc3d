/*
 * Converts between UTF-8 and code points one at a time, and builds repeated fills from the decoded
 * sequence.
 */
#include "common/stringutil/runes.h"

#include <cstdint>

namespace ovra::common::stringutil {

RuneSlice StringToRuneSlice(std::string_view s) {
  RuneSlice out;
  // Each code point uses at least one byte, so the byte count is room enough.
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
    // Below 0x80 one byte is one code point, so size counts both.
    return std::string(static_cast<size_t>(size), seq[0]);
  }
  RuneSlice runes = StringToRuneSlice(seq);
  std::string out;
  // The index wraps: "ab" with size 5 gives "ababa".
  for (int64_t i = 0; i < size; i++) AppendRune(runes[i % runes.size()], &out);
  return out;
}

}  // namespace ovra::common::stringutil
