// ISO date and date-time vectors, run through the dispatching parser and
// through each path; both paths must agree on everything of length 27.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/reader/value_parsing/iso_date_parser.h"

namespace tabrix::core::reader::value_parsing {
namespace {

// One tick is 100 nanoseconds, so seven fraction digits are whole ticks.
constexpr int64_t kTicksPerSecond = 10'000'000;

// Ticks of a calendar date, counted independently of the parser: days from
// 0001-01-01 by walking whole years and months.
int64_t TicksOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t fraction = 0) {
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  auto leap = [](int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); };
  const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t days = 0;
  // Day 0 is 0001-01-01, so that date has 0 ticks; for 2024 the loop sums 2023 whole years.
  for (int year = 1; year < y; ++year) days += leap(year) ? 366 : 365;
  // February gains a day only in a leap target year, so a date in April 2024 adds 31 + 29 + 31
  // days.
  for (int m = 1; m < mo; ++m) days += month_days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  days += d - 1;
  // One day is 864,000,000,000 ticks, and dates up to year 9999 stay well inside int64.
  return ((days * 24 + h) * 60 + mi) * 60 * kTicksPerSecond + s * kTicksPerSecond + fraction;
}

struct IsoCase {
  const char* text;
  bool ok;
  int64_t ticks;
};

// Fractions shorter than seven digits are scaled, so .5 is 5,000,000 ticks; eight digits, a bare
// dot or a comma are refused. A Z is accepted only after exactly seven digits with a T separator,
// and no offset form is accepted. A space separator works only without Z.
std::vector<IsoCase> Cases() {
  return {
      {"2024-02-29", true, TicksOf(2024, 2, 29)},
      {"2023-02-29", false, 0},
      {"1900-02-29", false, 0},
      {"2000-02-29", true, TicksOf(2000, 2, 29)},
      {"0001-01-01", true, 0},
      {"9999-12-31", true, TicksOf(9999, 12, 31)},
      {"0000-01-01", false, 0},
      {"2024-00-10", false, 0},
      {"2024-13-10", false, 0},
      {"2024-04-31", false, 0},
      {"2024-01-00", false, 0},
      {"2024-1-01", false, 0},
      {"2024/01/01", false, 0},
      {"20240101", false, 0},
      {"2024-01-01 12:30:45", true, TicksOf(2024, 1, 1, 12, 30, 45)},
      {"2024-01-01T23:59:59", true, TicksOf(2024, 1, 1, 23, 59, 59)},
      {"2024-01-01T24:00:00", false, 0},
      {"2024-01-01T12:60:00", false, 0},
      {"2024-01-01T12:00:60", false, 0},
      {"2024-01-01X12:00:00", false, 0},
      {"2024-01-01T12:00", false, 0},
      {"2024-01-01T12-00-00", false, 0},
      {"2024-01-01T12:00:00.", false, 0},
      {"2024-01-01T12:00:00.5", true, TicksOf(2024, 1, 1, 12) + 5'000'000},
      {"2024-01-01T12:00:00.123", true, TicksOf(2024, 1, 1, 12) + 1'230'000},
      {"2024-01-01T12:00:00.1234567", true, TicksOf(2024, 1, 1, 12) + 1'234'567},
      {"2024-01-01 00:00:00.0000001", true, TicksOf(2024, 1, 1) + 1},
      {"2024-12-31T23:59:59.9999999", true, TicksOf(2024, 12, 31, 23, 59, 59, 9'999'999)},
      {"2024-01-01T12:00:00.12345678", false, 0},
      {"2024-01-01T12:00:00Z", false, 0},
      {"2024-01-01T12:00:00.123Z", false, 0},
      {"2024-01-01T12:00:00+01:00", false, 0},
      {"2024-01-01T12:00:00.12345Z", false, 0},
      // The CSV writer's UTC form, and only that: seven digits, "T", "Z".
      {"2024-03-05T14:30:00.0000000Z", true, TicksOf(2024, 3, 5, 14, 30)},
      {"2024-12-31T23:59:59.9999999Z", true, TicksOf(2024, 12, 31, 23, 59, 59, 9'999'999)},
      {"2024-03-05T14:30:00.123456Z", false, 0},
      {"2024-03-05 14:30:00.0000000Z", false, 0},
      {"2024-03-05T14:30:00.0000000z", false, 0},
      {"2024-03-05T14:30:00.0000000ZZ", false, 0},
      {"2024-03-05T14:30:00.0000000+00:00", false, 0},
      {"2023-02-29T14:30:00.0000000Z", false, 0},
      {"2024-03-05T14:30:0a.0000000Z", false, 0},
      {"2024-01-01T12:00:00,1234567", false, 0},
      {"2024-01-01T12:00:00.123456a", false, 0},
      {"2024-01-01T1a:00:00.1234567", false, 0},
      {"2a24-01-01T12:00:00.1234567", false, 0},
      {"2023-02-29T12:00:00.1234567", false, 0},
      {"2024-01-01T24:00:00.0000000", false, 0},
      {"2024-01-01 12:00:00.1234567", true, TicksOf(2024, 1, 1, 12) + 1'234'567},
      {"2024-01-01t12:00:00.1234567", false, 0},
      {"2024-01-01", true, TicksOf(2024, 1, 1)},
      {"", false, 0},
      {"2024-01-0", false, 0},
  };
}

// Every case goes through the dispatching TryParse and the scalar path, which must agree on
// result, ticks and kind. A refused text must leave 0 ticks, not the 12345 it started with, and
// only accepted texts ending in Z are Utc. The 27-byte form also goes through the vector path when
// the machine has one.
TEST(IsoDateParser, ParsesTheVectorTableOnEveryPath) {
  for (const IsoCase& c : Cases()) {
    DateTime value{12345};
    EXPECT_EQ(IsoDateParser::TryParse(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value.Ticks, c.ok ? c.ticks : 0) << c.text;
    const bool utc = c.ok && std::string_view(c.text).ends_with('Z');
    EXPECT_EQ(value.Kind, utc ? DateTimeKind::Utc : DateTimeKind::Unspecified) << c.text;
    DateTime scalar{12345};
    EXPECT_EQ(IsoDateParser::TryParseScalar(c.text, scalar), c.ok) << c.text;
    EXPECT_EQ(scalar.Ticks, value.Ticks) << c.text;
    EXPECT_EQ(scalar.Kind, value.Kind) << c.text;
    if (std::string_view(c.text).size() == 27 && IsoDateParser::HasVectorPath()) {
      DateTime vector{12345};
      EXPECT_EQ(IsoDateParser::TryParseVector27(c.text, vector), c.ok) << c.text;
      EXPECT_EQ(vector.Ticks, value.Ticks) << c.text;
    }
  }
}

TEST(IsoDateParser, VectorAndScalarPathsAgreeOnRandom27ByteTexts) {
  if (!IsoDateParser::HasVectorPath()) GTEST_SKIP() << "no SSSE3";
  // A fixed seed makes any disagreement reproducible.
  std::mt19937_64 rng(1);
  const char alphabet[] = "0123456789-:.T Z/";
  int accepted = 0;
  for (int i = 0; i < 500'000; ++i) {
    // Mostly well-formed dates with one or two bytes changed.
    char buf[28];
    // Components run past their valid ranges: month to 13, day to 32, hour to 25, minute and
    // second to 61. Many texts are therefore refused on their values rather than their shape. buf
    // holds 27 characters plus the terminator.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%07d",
                  static_cast<int>(rng() % 10000), static_cast<int>(rng() % 14),
                  static_cast<int>(rng() % 33), static_cast<int>(rng() % 26),
                  static_cast<int>(rng() % 62), static_cast<int>(rng() % 62),
                  static_cast<int>(rng() % 10'000'000));
    std::string text(buf, 27);
    // A quarter of the texts use the space separator.
    if (rng() % 4 == 0) text[10] = ' ';
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      // Zero to two bytes are replaced from the alphabet; the size minus one keeps the terminator
      // from being picked.
      text[rng() % 27] = alphabet[rng() % (sizeof alphabet - 1)];
    }
    DateTime scalar, vector;
    const bool a = IsoDateParser::TryParseScalar(text, scalar);
    const bool b = IsoDateParser::TryParseVector27(text, vector);
    ASSERT_EQ(a, b) << text;
    ASSERT_EQ(scalar.Ticks, vector.Ticks) << text;
    accepted += a;
  }
  // At least a tenth must be accepted, so agreement is tested on valid dates and not only on
  // refusals.
  EXPECT_GT(accepted, 50'000);
}

// The byte-span overload parses like the text one; with no trailing Z the kind is Unspecified.
TEST(IsoDateParser, ReadsByteSpans) {
  const std::string text = "2024-03-01T08:00:00.0000000";
  DateTime value;
  ASSERT_TRUE(IsoDateParser::TryParse(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), value));
  EXPECT_EQ(value.Ticks, TicksOf(2024, 3, 1, 8));
  EXPECT_EQ(value.Kind, DateTimeKind::Unspecified);
}

}  // namespace
}  // namespace tabrix::core::reader::value_parsing
