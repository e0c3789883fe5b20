#include "core/cells/excel_date_serial.h"

#include <cmath>

#include "core/cells/number_text.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::cells {

namespace {
constexpr int64_t kTicks18991230 = 599'264'352'000'000'000;
// 0100-01-01: earlier instants have no OLE Automation value.
constexpr int64_t kTicksOADateMin = 31'241'376'000'000'000;
constexpr int64_t kMillisPerDay = 86'400'000;
constexpr const char* kBeforeEpoch = "Dates before the workbook epoch cannot be written to Excel.";
}  // namespace

double ExcelDateSerial::ToOADate(int64_t ticks) {
  if (ticks == 0) return 0.0;
  // A bare time of day counts as that time on 1899-12-30.
  if (ticks < kTicksPerDay) ticks += kTicks18991230;
  // Such an instant lies before either date system's epoch as well.
  if (ticks < kTicksOADateMin) throw OverflowException(kBeforeEpoch);
  int64_t millis = (ticks - kTicks18991230) / kTicksPerMillisecond;
  if (millis < 0) {
    int64_t frac = millis % kMillisPerDay;
    if (frac != 0) millis -= (frac + kMillisPerDay) * 2;
  }
  return static_cast<double>(millis) / static_cast<double>(kMillisPerDay);
}

double ExcelDateSerial::ToSerial(DateTime value, bool date1904) {
  double serial = ToOADate(value.Ticks);
  if (date1904) {
    serial -= kDate1904Offset;
  } else if (serial < kFirstSerialAfterLeapBug) {
    serial -= 1.0;
  }
  if (!(serial >= 0.0)) {
    throw ArgumentOutOfRangeException("oadate", NumberText::ToString(serial), kBeforeEpoch);
  }
  return serial;
}

double ExcelDateSerial::ToSerial(DateOnly value, bool date1904) {
  // Keeps the tick product inside int64.
  if (value.DayNumber < 0 || value.DayNumber > kMaxDayNumber) {
    throw ArgumentOutOfRangeException("value", text::Decimal(value.DayNumber));
  }
  return ToSerial(DateTime{value.DayNumber * kTicksPerDay, DateTimeKind::Unspecified}, date1904);
}

double ExcelDateSerial::FromTimeSpan(TimeSpan value) noexcept {
  return static_cast<double>(value.Ticks) / static_cast<double>(kTicksPerDay);
}

}  // namespace tabrix::core::cells
