/*
 * Parses ISO-style date and date-time text into DateTime ticks of 100 ns counted from 0001-01-01
 * with Gregorian leap rules for all years, and date-only text into a day count from the same
 * origin. TryParse picks a path: the CSV writer's "Z" form is parsed without its "Z" and marked
 * UTC, 27-byte text takes an SSSE3 path when the CPU has it, and all other text takes the scalar
 * parser. Both paths finish in Compose, so they accept the same values.
 */
#include "core/reader/value_parsing/iso_date_parser.h"

#include <cstdint>

#include "core/platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TABRIX_X86 1
#endif

namespace tabrix::core::reader::value_parsing {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
// 100 ns ticks per unit of each fraction digit position.
constexpr int64_t kFractionScale[7] = {1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
// Row 1 of each table is for leap years.
constexpr int32_t kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                         {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// kDaysBeforeMonth[leap][m] counts the days of the year before month m+1; the last entry is the
// year's length.
constexpr int32_t kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Unsigned arithmetic: a byte below '0' wraps to a large value, so one compare covers both bounds.
inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline int32_t Digit(char c) { return c - '0'; }
inline bool IsLeap(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Range checks shared by both paths; fraction is in ticks.
bool Compose(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
             int32_t second, int64_t fraction, DateTime& value) {
  // Four digits bound the year to 9999; the day is checked against its month in that year, so
  // "2023-02-29" fails and "2024-02-29" passes. Clock fields come from two digits each, so none is
  // negative.
  if (year < 1 || month < 1 || month > 12) return false;
  const int leap = IsLeap(year) ? 1 : 0;
  if (day < 1 || day > kDaysInMonth[leap][month - 1]) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  const int64_t y = year - 1;
  // 365 days per earlier year plus its Gregorian leap days, then the month and day. 2024-03-01: y
  // = 2023 gives 738395 + 505 - 20 + 5 = 738885 days to 2024-01-01, plus 60 before March, plus 0,
  // giving 738945.
  const int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[leap][month - 1] + day - 1;
  value = DateTime{days * kTicksPerDay + hour * kTicksPerHour + minute * kTicksPerMinute +
                   second * kTicksPerSecond + fraction};
  return true;
}

// Only for exact 27-byte text: date, 'T' or space, time, '.' and seven fraction digits.
bool SeparatorsOf27(std::string_view t) {
  return t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ') && t[13] == ':' &&
         t[16] == ':' && t[19] == '.';
}

// The CSV writer ends its UTC timestamps in "Z" after seven fraction digits;
// that one form reads as the same clock time marked UTC. Every other zone
// or offset is still refused.
bool IsWriterUtcForm(std::string_view t) { return t.size() == 28 && t[27] == 'Z' && t[10] == 'T'; }

// Marks Utc only on success, so a failed parse keeps the default value.
bool MarkUtc(bool parsed, DateTime& value) {
  if (parsed) value.Kind = DateTimeKind::Utc;
  return parsed;
}

}  // namespace

// Accepts only 10-byte "yyyy-MM-dd"; days is written only on success and counts from 0001-01-01 as
// Compose does, so "0001-01-01" gives 0.
bool IsoDateParser::TryParseDays(std::span<const uint8_t> t, int32_t& days) noexcept {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  const uint8_t* p = t.data();
  // Unsigned: a byte below '0' wraps past 9 as well.
  const uint32_t y0 = p[0] - 0x30u, y1 = p[1] - 0x30u, y2 = p[2] - 0x30u, y3 = p[3] - 0x30u;
  const uint32_t m0 = p[5] - 0x30u, m1 = p[6] - 0x30u, d0 = p[8] - 0x30u, d1 = p[9] - 0x30u;
  if ((y0 > 9) | (y1 > 9) | (y2 > 9) | (y3 > 9) | (m0 > 9) | (m1 > 9) | (d0 > 9) | (d1 > 9)) return false;
  // Unsigned from here: divisions by constants need no sign fix-ups.
  const uint32_t year = y0 * 1000 + y1 * 100 + y2 * 10 + y3;
  const uint32_t month = m0 * 10 + m1;
  const uint32_t day = d0 * 10 + d1;
  // month - 1 > 11 also refuses month 0, which wraps to a huge unsigned value.
  if (year == 0 || month - 1 > 11 || day == 0) return false;
  const int leap = IsLeap(static_cast<int32_t>(year)) ? 1 : 0;
  if (static_cast<int32_t>(day) > kDaysInMonth[leap][month - 1]) return false;
  const uint32_t y = year - 1;
  days = static_cast<int32_t>(y * 365 + y / 4 - y / 100 + y / 400) + kDaysBeforeMonth[leap][month - 1] +
         static_cast<int32_t>(day) - 1;
  return true;
}

bool IsoDateParser::TryParseScalar(std::string_view t, DateTime& value) noexcept {
  value = DateTime{};
  // value is reset first so that every failure leaves the default. The recursive call sees 27
  // bytes, never the 28-byte writer form, so it recurses only once.
  if (IsWriterUtcForm(t)) return MarkUtc(TryParseScalar(t.substr(0, 27), value), value);
  const size_t n = t.size();
  if (n < 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigit(t[i])) return false;
  }
  const int32_t year = Digit(t[0]) * 1000 + Digit(t[1]) * 100 + Digit(t[2]) * 10 + Digit(t[3]);
  const int32_t month = Digit(t[5]) * 10 + Digit(t[6]);
  const int32_t day = Digit(t[8]) * 10 + Digit(t[9]);
  if (n == 10) return Compose(year, month, day, 0, 0, 0, 0, value);
  // Lengths: 10 for a date only, 19 for whole seconds, 21 to 27 for one to seven fraction digits;
  // 20 would be a dot with no digits.
  if (n < 19 || n == 20 || n > 27) return false;
  if ((t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':') return false;
  for (size_t i : {11, 12, 14, 15, 17, 18}) {
    if (!IsDigit(t[i])) return false;
  }
  const int32_t hour = Digit(t[11]) * 10 + Digit(t[12]);
  const int32_t minute = Digit(t[14]) * 10 + Digit(t[15]);
  const int32_t second = Digit(t[17]) * 10 + Digit(t[18]);
  int64_t fraction = 0;
  if (n > 19) {
    if (t[19] != '.') return false;
    for (size_t i = 20; i < n; ++i) {
      if (!IsDigit(t[i])) return false;
      // Position 20 holds tenths of a second: ".5" gives 5,000,000 ticks and ".1234567" gives
      // 1,234,567.
      fraction += Digit(t[i]) * kFractionScale[i - 20];
    }
  }
  if (!Compose(year, month, day, hour, minute, second, fraction, value)) {
    value = DateTime{};
    return false;
  }
  return true;
}

bool IsoDateParser::HasVectorPath() noexcept {
#if TABRIX_X86
  // The vector path needs SSSE3 for its byte shuffles and multiply-adds.
  return CpuFeatures::Get().ssse3;
#else
  return false;
#endif
}

#if TABRIX_X86
// Both 16-byte loads stay inside the 27 bytes: a covers bytes 0-15 and b bytes 11-26, so "HH:mm"
// is loaded twice.
__attribute__((target("ssse3"))) bool IsoDateParser::TryParseVector27(std::string_view t,
                                                                      DateTime& value) noexcept {
  value = DateTime{};
  if (t.size() != 27 || !SeparatorsOf27(t)) return false;
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  // a: "yyyy-MM-ddTHH:mm" (bytes 0-15), b: "HH:mm:ss.fffffff" (bytes 11-26).
  const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())), zero);
  const __m128i b =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + 11)), zero);
  // A byte is a digit when, less '0', it is at most 9 unsigned.
  const int digits_a = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, nine), a));
  const int digits_b = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, nine), b));
  // The masks keep only the digit positions of each layout; the separators were already checked by
  // SeparatorsOf27.
  if ((digits_a & 0xDB6F) != 0xDB6F || (digits_b & 0xFEDB) != 0xFEDB) return false;
  // Gather digit pairs (-1 selects zero) and weigh them 10:1 into 16-bit lanes.
  const __m128i weights = _mm_set1_epi16(0x010A);  // bytes 10, 1
  const __m128i pairs_a = _mm_maddubs_epi16(
      _mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 2, 3, 5, 6, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1)),
      weights);  // yy, yy, MM, dd
  // The seventh pair weighs a zeroed byte by 10 and the last fraction digit by 1, so that lane
  // holds the digit alone.
  const __m128i pairs_b = _mm_maddubs_epi16(
      _mm_shuffle_epi8(b, _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, -1, 15, -1, -1)),
      weights);  // HH, mm, ss, ff, ff, ff, f, 0
  // Combine the pairs: year = yy*100 + yy; fraction = ff*100000 + (ff*100 + ff)*10 + f.
  const __m128i year = _mm_madd_epi16(pairs_a, _mm_setr_epi16(100, 1, 0, 0, 0, 0, 0, 0));
  // Adjacent 16-bit lanes combine into 32-bit lanes: lane 1 holds the first two fraction digits,
  // lane 2 the next four, lane 3 the seventh.
  const __m128i fraction_parts = _mm_madd_epi16(pairs_b, _mm_setr_epi16(0, 0, 0, 1, 100, 1, 1, 0));
  const int32_t month = _mm_extract_epi16(pairs_a, 2);
  const int32_t day = _mm_extract_epi16(pairs_a, 3);
  const int32_t hour = _mm_extract_epi16(pairs_b, 0);
  const int32_t minute = _mm_extract_epi16(pairs_b, 1);
  const int32_t second = _mm_extract_epi16(pairs_b, 2);
  // "2024-03-01T12:34:56.1234567" gives year 20*100 + 24 = 2024 and fraction 12*100000 + (34*100 +
  // 56)*10 + 7 = 1,234,567 ticks.
  const int64_t fraction = int64_t{_mm_cvtsi128_si32(_mm_srli_si128(fraction_parts, 4))} * 100'000 +
                           _mm_cvtsi128_si32(_mm_srli_si128(fraction_parts, 8)) * 10 +
                           _mm_cvtsi128_si32(_mm_srli_si128(fraction_parts, 12));
  if (!Compose(_mm_cvtsi128_si32(year), month, day, hour, minute, second, fraction, value)) {
    value = DateTime{};
    return false;
  }
  return true;
}
#else
// Without x86 the scalar parser reads the 27-byte form.
bool IsoDateParser::TryParseVector27(std::string_view t, DateTime& value) noexcept {
  return TryParseScalar(t, value);
}
#endif

bool IsoDateParser::TryParse(std::string_view text, DateTime& value) noexcept {
  // The writer's 28-byte "Z" form is tested before the length check, so its 27-byte prefix may
  // still take the vector path.
  if (IsWriterUtcForm(text)) return MarkUtc(TryParse(text.substr(0, 27), value), value);
  if (text.size() == 27) {
    // The CPU check runs once, on first use, and every later call reuses its result.
    static const bool vector = HasVectorPath();
    if (vector) return TryParseVector27(text, value);
  }
  return TryParseScalar(text, value);
}

}  // namespace tabrix::core::reader::value_parsing
