// Package time: the clock, in seconds since the epoch (1970-01-01 UTC) as
// numbers with fractions, and waiting.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "interpreter/interrupt.h"
#include "stdlib/lib_func.h"

namespace ovra::stdlib {
namespace {

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Result Now(const Call&) { return Value::Number(NowSeconds()); }

// The longest single sleep: a year. Longer waits are almost surely a unit
// mistake (milliseconds given as seconds) and would look like a hang.
constexpr double kMaxSleepSeconds = 365.0 * 24 * 3600;

Result Sleep(const Call& c) {
  double s = 0;
  OVRA_RETURN_IF_ERROR(c.Number(0, &s));
  if (!(s >= 0) || s > kMaxSleepSeconds) {
    return c.BadArgument(0, "a number of seconds from 0 to one year");
  }
  // Waits in short slices so that Ctrl+C on the console ends the wait (the
  // interrupt stays pending and stops the evaluation at its next check).
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  constexpr auto kSlice = std::chrono::milliseconds(20);
  for (;;) {
    if (interpreter::InterruptRequested()) return c.Fail("interrupted");
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kSlice));
  }
  return Value();
}

Result Text(const Call& c) {
  double s = NowSeconds();
  if (c.Has(0)) OVRA_RETURN_IF_ERROR(c.Number(0, &s));
  // Years 0 to 9999, the range RFC 3339 can write.
  constexpr double kFirst = -62167219200.0, kLast = 253402300799.0;
  if (!(s >= kFirst && s < kLast + 1)) {
    return c.BadArgument(0, "a time from year 0 to year 9999");
  }
  std::time_t t = static_cast<std::time_t>(std::floor(s));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return Value::Text(buf);
}

Result Since(const Call& c) {
  double s = 0;
  OVRA_RETURN_IF_ERROR(c.Number(0, &s));
  return Value::Number(NowSeconds() - s);
}

}  // namespace

PackageSpec TimePackage() {
  return {
      "time",
      "Package time provides the clock in seconds since the epoch, and waiting.",
      {},
      {
          {"now", "", "Now returns the seconds since the epoch, with fractions.", Now},
          {"sleep", "seconds", "Sleep waits for a number of seconds.", Sleep},
          {"text", "seconds?", "Text returns a time (now by default) as an RFC 3339 text in UTC.",
           Text},
          {"since", "seconds", "Since returns the seconds elapsed since a time.", Since},
      },
  };
}

}  // namespace ovra::stdlib
