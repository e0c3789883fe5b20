/*
 * Tests CellTextConversions, which turns a cell's number or text into a time of day, a date, a
 * time, a date-time or a boolean. Cells are built straight as CellValues, either over text bytes
 * or with a number set. Expected dates come from a day-number helper computed independently of the
 * code under test. Each Try method is checked for its success flag and for the value it leaves
 * behind, which is zero when it fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/reader/cell_model/cell_text_conversions.h"

namespace tabrix::core::reader::cell_model {
namespace {

// Ticks are 100 ns, so an hour is 3600 s × 10^7 = 36,000,000,000 ticks and a minute is
// 600,000,000.
constexpr int64_t kHour = 36'000'000'000;
constexpr int64_t kMinute = 600'000'000;

// The cell views the text without copying it, so the text must outlive the cell, as the string
// literals here do; kind lets a test give text to a non-string cell.
CellValue Text(const char* text, uint8_t kind = kCellString) {
  return CellValue(kind, {reinterpret_cast<const uint8_t*>(text), std::strlen(text)}, 0);
}

CellValue Number(double value, uint8_t kind = kCellNumber) {
  CellValue cell(kind, {}, 0);
  cell.Number = value;
  cell.HasNumber = true;
  return cell;
}

// Day number since 0001-01-01, counted independently of the code under test.
int64_t Day(int y, int m, int d) {
  if (m <= 2) --y;
  int64_t era = y / 400, yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306;
}

TEST(CellTextConversions, TimeOfDayFromNumbers) {
  struct Case {
    CellValue cell;
    bool ok;
    int64_t ticks;
  } cases[] = {
      {Number(45352.75), true, 18 * kHour},
      {Number(0.9999999999999), true, 0},  // rounds to a full day: midnight
      {Number(-0.25), true, 18 * kHour},   // counted forwards from the day's start
      {Text("0.5"), true, 12 * kHour},
      {Text("abc"), false, 0},
      {Number(INFINITY), false, 0},
      {Number(NAN), false, 0},
  };
  for (const Case& c : cases) {
    // time starts at 123 ticks so a failing case shows the method resetting it to zero.
    TimeSpan time{123};
    EXPECT_EQ(CellTextConversions::TryGetTimeOfDay(c.cell, time), c.ok);
    EXPECT_EQ(time.Ticks, c.ticks);
  }
}

TEST(CellTextConversions, DatesTimesAndDateTimesFromText) {
  // kNo marks a conversion that must fail. The Jan 31 case's 863,995,000,000 ticks are 86,399.5
  // seconds, that is 23:59:59.5.
  constexpr int64_t kNo = -1;
  struct Case {
    const char* text;
    int64_t datetime;  // ticks, or kNo
    int64_t date;      // day number, or kNo
    int64_t time;      // ticks, or kNo
  } cases[] = {
      {"2024-01-31T08:00:00", Day(2024, 1, 31) * kTicksPerDay + 8 * kHour, kNo, kNo},
      {"2024-01-31", Day(2024, 1, 31) * kTicksPerDay, 738915, kNo},
      {"2024-01-31 08:00", Day(2024, 1, 31) * kTicksPerDay + 8 * kHour, kNo, kNo},
      {"01/31/2024", Day(2024, 1, 31) * kTicksPerDay, Day(2024, 1, 31), kNo},
      {"1/5/2024 3:07 PM", Day(2024, 1, 5) * kTicksPerDay + 15 * kHour + 7 * kMinute,
       kNo, kNo},
      {"2024/2/29", Day(2024, 2, 29) * kTicksPerDay, Day(2024, 2, 29), kNo},
      {"31 January 2024", Day(2024, 1, 31) * kTicksPerDay, Day(2024, 1, 31), kNo},
      {"Wednesday, 31 January 2024", Day(2024, 1, 31) * kTicksPerDay, Day(2024, 1, 31), kNo},
      {"Jan 31, 2024 23:59:59.5", Day(2024, 1, 31) * kTicksPerDay + 863'995'000'000, kNo,
       kNo},
      {"08:30", kNo, kNo, 8 * kHour + 30 * kMinute},
      {"8:30:15.25", kNo, kNo, 8 * kHour + 30 * kMinute + 152'500'000},
      {"12:00 AM", kNo, kNo, 0},
      {"12:15 pm", kNo, kNo, 12 * kHour + 15 * kMinute},
      {"2024-01-31 08:30", Day(2024, 1, 31) * kTicksPerDay + 8 * kHour + 30 * kMinute, kNo,
       kNo},
      // Refused everywhere.
      {"Thursday, 31 January 2024", kNo, kNo, kNo},  // wrong day name
      {"2023-02-29", kNo, kNo, kNo},
      {"02/30/2024", kNo, kNo, kNo},
      {"2024-01-31T08:00:00Z", kNo, kNo, kNo},
      {"08:30Z", kNo, kNo, kNo},
      {"08:30 +01:00", kNo, kNo, kNo},
      {" 01/31/2024", kNo, kNo, kNo},
      {"01/31/2024 ", kNo, kNo, kNo},
      {"24:00", kNo, kNo, kNo},
      {"13:00 PM", kNo, kNo, kNo},
      {"1/31/24", kNo, kNo, kNo},
      {"", kNo, kNo, kNo},
      {"31 Janvier 2024", kNo, kNo, kNo},
      {"2024-01-31\xC2\xA0" "08:00", kNo, kNo, kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CellValue cell = Text(c.text);
    // Every output starts at 77 so the test sees each method overwrite it, with zero on failure.
    DateTime dt{77};
    EXPECT_EQ(CellTextConversions::TryGetDateTime(cell, dt), c.datetime != kNo);
    EXPECT_EQ(dt.Ticks, c.datetime == kNo ? 0 : c.datetime);
    DateOnly date{77};
    EXPECT_EQ(CellTextConversions::TryGetDate(cell, date), c.date != kNo);
    EXPECT_EQ(date.DayNumber, c.date == kNo ? 0 : c.date);
    TimeSpan time{77};
    EXPECT_EQ(CellTextConversions::TryGetTime(cell, time), c.time != kNo);
    EXPECT_EQ(time.Ticks, c.time == kNo ? 0 : c.time);
  }
  // A number cell's value is never a date-time text.
  DateTime dt;
  EXPECT_FALSE(CellTextConversions::TryGetDateTime(Number(45352), dt));
}

TEST(CellTextConversions, Booleans) {
  struct Case {
    CellValue cell;
    bool ok;
    bool value;
  } cases[] = {
      {Text("true"), true, true},
      {Text("false"), true, false},
      {Text("1", kCellBoolean), true, true},
      {Text("0", kCellError), true, false},  // exact texts count whatever the kind
      {Text("TRUE"), false, false},
      {Text("yes"), false, false},
      {Text("1.0"), false, false},  // a string cell is not parsed as a number
      {Text("1.0", kCellNumber), true, true},
      {Number(1), true, true},
      {Number(0, kCellDate), true, false},
      {Number(0.5), false, false},
      {Text("#N/A", kCellError), false, false},
  };
  for (const Case& c : cases) {
    // value starts as the opposite of the expected result, so each passing case proves the method
    // wrote it, including false on failure.
    bool value = !c.value;
    EXPECT_EQ(CellTextConversions::TryGetBoolean(c.cell, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
}  // namespace tabrix::core::reader::cell_model
