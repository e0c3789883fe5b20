/*
 * Converts a cell's value into time-of-day, date-time, date, time and boolean results. Numbers
 * give a time of day from their fractional day. Text is tried as ISO first, then against a small
 * invariant-culture grammar walked by Scanner. ParseDatePart reads numeric or month-name dates,
 * optionally led by a checked weekday, and ParseTimePart reads hour:minute[:second[.fraction]]
 * with an optional AM/PM. Results are counted in ticks of 100 ns.
 */
#include "core/reader/cell_model/cell_text_conversions.h"

#include <cmath>
#include <string_view>

#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::cell_model {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;

constexpr std::string_view kMonths[12] = {"january", "february", "march",     "april",
                                          "may",     "june",     "july",      "august",
                                          "september", "october", "november", "december"};
constexpr std::string_view kDays[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                       "thursday", "friday", "saturday"};

// Gregorian rule: years divisible by 4 are leap, except centuries not divisible by 400, so 1900 is
// not and 2000 is.
bool IsLeap(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) noexcept {
  static constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDaysIn[month - 1];
}

// Days since 0001-01-01 of a valid Gregorian date.
int32_t DayNumber(int year, int month, int day) noexcept {
  // Cumulative days before each month in a non-leap year; a leap day is added separately for
  // months after February.
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int y = year - 1;
  // Year 1, month 3, day 1 gives y 0 plus 59 days before March, so 59. Day number 0 is the first
  // day of year 1.
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400 + kBefore[month - 1] + day - 1;
  if (month > 2 && IsLeap(year)) ++days;
  return days;
}

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over the text of the invariant-culture fallback grammar.
struct Scanner {
  std::string_view s;
  size_t i = 0;

  bool AtEnd() const noexcept { return i == s.size(); }
  bool Peek(char c) const noexcept { return i < s.size() && s[i] == c; }
  bool Take(char c) noexcept {
    if (!Peek(c)) return false;
    ++i;
    return true;
  }
  bool TakeSpaces() noexcept {
    size_t start = i;
    while (Peek(' ')) ++i;
    return i > start;
  }
  // Between min and max digits; false when fewer.
  bool Number(size_t min, size_t max, int& value) noexcept {
    size_t start = i;
    value = 0;
    while (i < s.size() && i - start < max && IsDigit(s[i])) value = value * 10 + (s[i++] - '0');
    return i - start >= min && !(i < s.size() && IsDigit(s[i]));
  }
  std::string_view Word() noexcept {
    size_t start = i;
    while (i < s.size() && IsLetter(s[i])) ++i;
    return s.substr(start, i - start);
  }
};

bool WordIs(std::string_view word, std::string_view name) noexcept {
  // Accepts the full name or its three-letter prefix, ignoring case. "Sep" and "SEPTEMBER" match,
  // but "Sept" fails because it is neither 3 letters nor the full length.
  if (word.size() != name.size() && word.size() != 3) return false;
  if (word.size() > name.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Lower(word[k]) != name[k]) return false;
  return true;
}

// 1..12 for a month name or its abbreviation, else 0.
int MonthOf(std::string_view word) noexcept {
  for (int m = 0; m < 12; ++m)
    if (WordIs(word, kMonths[m])) return m + 1;
  return 0;
}

// 0 (Sunday)..6 for a day name or its abbreviation, else -1.
int WeekdayOf(std::string_view word) noexcept {
  for (int d = 0; d < 7; ++d)
    if (WordIs(word, kDays[d])) return d;
  return -1;
}

bool ParseDatePart(Scanner& sc, int32_t& day_number) noexcept {
  int weekday = -1;
  // A leading weekday counts only when a comma and spaces follow; otherwise the scanner rewinds
  // and the word is tried as a month.
  if (sc.i < sc.s.size() && IsLetter(sc.s[sc.i])) {
    size_t mark = sc.i;
    std::string_view word = sc.Word();
    weekday = WeekdayOf(word);
    if (weekday >= 0 && sc.Take(',') && sc.TakeSpaces()) {
      // a day name, the date follows
    } else {
      weekday = -1;
      sc.i = mark;
    }
  }
  int year = 0, month = 0, day = 0;
  if (sc.i < sc.s.size() && IsLetter(sc.s[sc.i])) {
    month = MonthOf(sc.Word());
    // Month-name form: a month name, spaces, a 1-2 digit day, an optional comma, spaces, then a
    // four-digit year.
    if (month == 0 || !sc.TakeSpaces() || !sc.Number(1, 2, day)) return false;
    sc.Take(',');
    if (!sc.TakeSpaces() || !sc.Number(4, 4, year)) return false;
  } else {
    size_t start = sc.i;
    int first = 0;
    if (!sc.Number(1, 4, first)) return false;
    // Four leading digits mean year first, with the same '-' or '/' repeated. One or two digits
    // then '/' mean month/day/year; otherwise the form is day, month name, year.
    if (sc.i - start == 4) {
      year = first;
      char sep = sc.i < sc.s.size() ? sc.s[sc.i] : '\0';
      if ((sep != '-' && sep != '/') || !sc.Take(sep) || !sc.Number(1, 2, month) ||
          !sc.Take(sep) || !sc.Number(1, 2, day))
        return false;
    } else if (sc.i - start > 2) {
      return false;
    } else if (sc.Take('/')) {
      month = first;
      if (!sc.Number(1, 2, day) || !sc.Take('/') || !sc.Number(4, 4, year)) return false;
    } else {
      day = first;
      if (!sc.TakeSpaces()) return false;
      month = MonthOf(sc.Word());
      if (month == 0 || !sc.TakeSpaces() || !sc.Number(4, 4, year)) return false;
    }
  }
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  day_number = DayNumber(year, month, day);
  // Day number 0 is a Monday, so (day_number + 1) % 7 maps it onto the Sunday-based weekday index.
  // A named weekday that disagrees fails the parse.
  return weekday < 0 || (day_number + 1) % 7 == weekday;
}

bool ParseTimePart(Scanner& sc, int64_t& ticks) noexcept {
  int hour = 0, minute = 0, second = 0;
  if (!sc.Number(1, 2, hour) || !sc.Take(':') || !sc.Number(1, 2, minute)) return false;
  int64_t fraction = 0;
  if (sc.Take(':')) {
    if (!sc.Number(1, 2, second)) return false;
    if (sc.Take('.')) {
      int64_t scale = kTicksPerSecond;
      size_t start = sc.i;
      // Takes up to seven digits, each a tenth of the previous scale. ".5" adds 5,000,000 ticks
      // and ".1234567" adds 1,234,567; an eighth digit fails.
      while (sc.i < sc.s.size() && IsDigit(sc.s[sc.i]) && sc.i - start < 7) {
        scale /= 10;
        fraction += (sc.s[sc.i++] - '0') * scale;
      }
      if (sc.i == start || (sc.i < sc.s.size() && IsDigit(sc.s[sc.i]))) return false;
    }
  }
  size_t mark = sc.i;
  // A space followed by letters must be AM or PM. Otherwise the spaces are rewound for the caller
  // to judge.
  if (sc.TakeSpaces() && sc.i < sc.s.size() && IsLetter(sc.s[sc.i])) {
    std::string_view word = sc.Word();
    bool am = word.size() == 2 && Lower(word[0]) == 'a' && Lower(word[1]) == 'm';
    bool pm = word.size() == 2 && Lower(word[0]) == 'p' && Lower(word[1]) == 'm';
    if ((!am && !pm) || hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13. An hour above 12 with a suffix was
    // already rejected.
    hour = hour % 12 + (pm ? 12 : 0);
  } else {
    sc.i = mark;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  ticks = hour * kTicksPerHour + minute * kTicksPerMinute + second * kTicksPerSecond + fraction;
  return true;
}

std::string_view TextOf(const CellValue& cell) noexcept {
  return {reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size()};
}

}  // namespace

bool CellTextConversions::TryGetTimeOfDay(const CellValue& cell, TimeSpan& result) {
  result = TimeSpan{};
  double value = cell.Number;
  if (!cell.HasNumber && !value_parsing::ValueParsing::TryParseNumber(cell.Text, value)) return false;
  if (!std::isfinite(value)) return false;
  // floor keeps the fraction in [0, 1) for negative values too: -0.25 gives 0.75, which is 18:00.
  double fraction = value - std::floor(value);
  int64_t ticks = static_cast<int64_t>(std::round(fraction * static_cast<double>(kTicksPerDay)));
  // A fraction a hair below one rounds up to a whole day: that is midnight.
  if (ticks >= kTicksPerDay) ticks = 0;
  result.Ticks = ticks;
  return true;
}

bool CellTextConversions::TryGetDateTime(const CellValue& cell, DateTime& result) {
  result = DateTime{};
  // ISO is tried first; the result is reset after it in case a failed attempt wrote to it.
  if (value_parsing::IsoDateParser::TryParse(cell.Text, result)) return true;
  result = DateTime{};
  Scanner sc{TextOf(cell)};
  int32_t day = 0;
  if (!ParseDatePart(sc, day)) return false;
  int64_t time = 0;
  if (!sc.AtEnd()) {
    // The date and time may be separated by 'T' or by spaces; anything else after the date fails.
    if (!sc.Take('T') && !sc.TakeSpaces()) return false;
    if (!ParseTimePart(sc, time) || !sc.AtEnd()) return false;
  }
  result.Ticks = day * kTicksPerDay + time;
  return true;
}

bool CellTextConversions::TryGetDate(const CellValue& cell, DateOnly& result) {
  result = DateOnly{};
  DateTime iso;
  // Only a 10-character text is tried as ISO here, so text with a time part is not cut down to its
  // date.
  if (cell.Text.size() == 10 && value_parsing::IsoDateParser::TryParse(cell.Text, iso)) {
    result.DayNumber = static_cast<int32_t>(iso.Ticks / kTicksPerDay);
    return true;
  }
  Scanner sc{TextOf(cell)};
  int32_t day = 0;
  if (!ParseDatePart(sc, day) || !sc.AtEnd()) return false;
  result.DayNumber = day;
  return true;
}

bool CellTextConversions::TryGetTime(const CellValue& cell, TimeSpan& result) {
  result = TimeSpan{};
  Scanner sc{TextOf(cell)};
  int64_t ticks = 0;
  if (!ParseTimePart(sc, ticks) || !sc.AtEnd()) return false;
  result.Ticks = ticks;
  return true;
}

bool CellTextConversions::TryGetBoolean(const CellValue& cell, bool& result) {
  result = false;
  std::string_view text = TextOf(cell);
  // Text is matched exactly and case-sensitively before any number is consulted.
  if (text == "1" || text == "true") {
    result = true;
    return true;
  }
  if (text == "0" || text == "false") return true;
  // Beyond these texts, only number and date cells convert: 0 is false, 1 is true, and any other
  // value fails.
  if (cell.Kind != kCellNumber && cell.Kind != kCellDate) return false;
  double value = cell.Number;
  if (!cell.HasNumber && !value_parsing::ValueParsing::TryParseNumber(cell.Text, value)) return false;
  if (value == 0) return true;
  if (value == 1) {
    result = true;
    return true;
  }
  return false;
}

}  // namespace tabrix::core::reader::cell_model
