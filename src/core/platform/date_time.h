// Calendar values as plain tick counts (100 ns since 0001-01-01 00:00), so
// nothing that handles them depends on the machine's time zone or locale.
#pragma once

#include <cstdint>

namespace tabrix::core {

inline constexpr int64_t kTicksPerMillisecond = 10'000;
inline constexpr int64_t kTicksPerDay = 864'000'000'000;

// Whether a date-time is meant as UTC, local time or neither; conversions to
// workbook serials ignore it.
enum class DateTimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

struct DateTime {
  int64_t Ticks = 0;
  DateTimeKind Kind = DateTimeKind::Unspecified;
};

// A calendar date as its day number since 0001-01-01.
struct DateOnly {
  int32_t DayNumber = 0;
};

// A signed duration.
struct TimeSpan {
  int64_t Ticks = 0;
};

}  // namespace tabrix::core
