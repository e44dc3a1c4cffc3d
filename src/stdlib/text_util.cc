/*
 * Walks texts with DecodeRune, so that counts and offsets agree on where a character begins, and
 * reads numbers independently of the locale.
 */
#include "stdlib/text_util.h"

#include <charconv>

#include "common/stringutil/runes.h"

namespace ovra::stdlib {

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  char32_t r = 0;
  for (size_t pos = 0; pos < s.size(); ++count) {
    pos += ovra::DecodeRune(s, pos, &r);
  }
  return count;
}

std::vector<size_t> RuneStarts(std::string_view s) {
  std::vector<size_t> starts;
  starts.reserve(s.size() + 1);
  char32_t r = 0;
  for (size_t pos = 0; pos < s.size();) {
    starts.push_back(pos);
    pos += ovra::DecodeRune(s, pos, &r);
  }
  // Gives even an empty text one entry, so callers can take size() - 1 as the count.
  starts.push_back(s.size());
  return starts;
}

bool ParseNumber(std::string_view s, double* out) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return false;
  s = s.substr(b, s.find_last_not_of(kSpace) - b + 1);
  if (s.front() == '+') {
    // from_chars accepts no leading "+". Without the second test "+-5" would pass as -5.
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return false;
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  *out = d;
  return true;
}

}  // namespace ovra::stdlib
