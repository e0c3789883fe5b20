// Dates and times as workbook serial numbers (days since the epoch, time of
// day as the fraction), the one conversion every writer uses.
#pragma once

#include <cstdint>

#include "core/platform/date_time.h"

namespace tabrix::core::cells {

namespace ExcelDateSerial {
// Days between the 1900 and the 1904 epochs.
inline constexpr double kDate1904Offset = 1462.0;
// First 1900-system serial at or after the phantom 29 February 1900.
inline constexpr double kFirstSerialAfterLeapBug = 61.0;
// Day number of 9999-12-31, the last representable date.
inline constexpr int32_t kMaxDayNumber = 3'652'058;

// The date-time's kind plays no part.
double ToSerial(DateTime value, bool date1904);
// The date at midnight.
double ToSerial(DateOnly value, bool date1904);
// A span as a number of days: no epoch, no range check.
double FromTimeSpan(TimeSpan value) noexcept;

// The OLE Automation value of a tick count: days since 1899-12-30, a negative
// whole part with a positive fraction before it.
double ToOADate(int64_t ticks);
}  // namespace ExcelDateSerial

}  // namespace tabrix::core::cells
