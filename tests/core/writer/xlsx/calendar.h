// Calendar dates and date-times as the writers take them, built from their
// parts by the proleptic Gregorian calendar.
#pragma once

#include <cstdint>

#include "core/platform/date_time.h"

namespace tabrix::test {

inline core::DateOnly Date(int year, int month, int day) {
  auto days_before_year = [](int64_t y) { return 365 * y + y / 4 - y / 100 + y / 400; };
  static const int kCumulative[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int64_t n = days_before_year(year - 1) + kCumulative[month - 1] + (leap && month > 2 ? 1 : 0) + day - 1;
  return core::DateOnly{static_cast<int32_t>(n)};
}

inline core::DateTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  int64_t time_ms = (hour * 3600 + minute * 60 + second) * 1000LL + ms;
  return core::DateTime{Date(year, month, day).DayNumber * core::kTicksPerDay + time_ms * core::kTicksPerMillisecond,
                        core::DateTimeKind::Local};
}

}  // namespace tabrix::test
