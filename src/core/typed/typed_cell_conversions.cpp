#include "core/typed/typed_cell_conversions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/reader/cell_model/cell_text_conversions.h"
#include "core/reader/schema/cell_int64.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::typed {

using core::reader::cell_model::CellValue;
namespace ValueParsing = core::reader::value_parsing::ValueParsing;

namespace {

constexpr int64_t kTicksPerMinute = 600'000'000;
// One past 9999-12-31 23:59:59.9999999.
constexpr int64_t kMaxTicks = int64_t{3'652'059} * core::kTicksPerDay;
// Offsets beyond this are not time zones of this world.
constexpr int kMaxOffsetMinutes = 14 * 60;

// Eight bytes as they stand in memory, the first in the low byte.
uint64_t LoadWord(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// How many of the word's bytes, from the first, are ASCII digits; the
// digits' values are left in `values` (each byte less '0'). Exact per byte:
// no carry crosses from one byte into the next.
int DigitRun(uint64_t word, uint64_t& values) noexcept {
  values = word ^ 0x3030303030303030u;
  const uint64_t other = (((values & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u) | values) & 0x8080808080808080u;
  return std::countr_zero(other) >> 3;
}

// The number the first `count` (1 to 8) digit values of a word spell.
uint64_t DigitsValue(uint64_t values, int count) noexcept {
  // Moved to the top bytes, the zero bytes below become leading zeros.
  uint64_t v = values << (64 - 8 * count);
  v = v * 10 + (v >> 8);
  constexpr uint64_t kMask = 0x000000FF000000FFu;
  return ((v & kMask) * 0x000F424000000064u + ((v >> 16) & kMask) * 0x0000271000000001u) >> 32;
}

constexpr uint64_t kPowersOfTen[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};
// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// Bytes a word-wise parse may read from a field's first byte on.
constexpr size_t kWordReadBytes = 24;

// "[-]digits[.digits]" with at most eight digits on either side, read word
// by word with no branch on the digits themselves: the same value the
// number parser gives (one exact division of an exact mantissa), or false
// to hand the text to it. Reads up to kWordReadBytes bytes.
bool TryPlainDecimalWords(const uint8_t* p, size_t n, double& result) noexcept {
  const bool negative = n != 0 && p[0] == '-';
  p += negative ? 1 : 0;
  n -= negative ? 1 : 0;
  if (n == 0 || n > 17) return false;
  uint64_t values = 0;
  const int whole = std::min<int>(DigitRun(LoadWord(p), values), static_cast<int>(n));
  uint64_t mantissa = whole == 0 ? 0 : DigitsValue(values, whole);
  int fraction = 0;
  if (static_cast<size_t>(whole) != n) {
    fraction = static_cast<int>(n) - whole - 1;
    if (p[whole] != '.' || fraction > 8) return false;
    uint64_t tail = 0;
    if (fraction != 0) {
      if (DigitRun(LoadWord(p + whole + 1), tail) < fraction) return false;
      mantissa = mantissa * kPowersOfTen[fraction] + DigitsValue(tail, fraction);
    } else if (whole == 0) {
      return false;  // "." alone
    }
  }
  if (mantissa > (uint64_t{1} << 53)) return false;
  double d = static_cast<double>(mantissa);
  if (fraction != 0) d /= kExactPowersOfTen[fraction];
  result = negative ? -d : d;
  return true;
}

bool IsWhite(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view TextOf(std::span<const uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text with the group separators of its integer part removed; false
// unless every comma groups thousands: one to three digits before the first,
// exactly three between two and after the last, all before the decimal point.
// A decimal comma ("0,5") is not a number rather than another number.
bool StripGroupSeparators(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) out.push_back(text[i++]);
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.push_back(text[i++]);
  size_t group = 0;  // digits since the start or the last comma
  bool seen_comma = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      ++group;
      out.push_back(c);
    } else if (c == ',') {
      if (seen_comma ? group != 3 : group == 0 || group > 3) return false;
      seen_comma = true;
      group = 0;
    } else {
      break;
    }
  }
  if (seen_comma && group != 3) return false;
  for (; i < text.size(); ++i) {
    if (text[i] == ',') return false;
    out.push_back(text[i]);
  }
  return true;
}

bool TwoDigits(std::string_view s, size_t at, int& value) noexcept {
  if (!IsDigit(s[at]) || !IsDigit(s[at + 1])) return false;
  value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Splits "<date-time><zone>" into its body and the zone's offset east of UTC.
bool SplitZone(std::string_view text, std::string_view& body, int& offset_minutes) noexcept {
  size_t n = text.size();
  if (n == 0) return false;
  offset_minutes = 0;
  size_t sign_at = 0;
  int hours = 0, minutes = 0;
  if (text[n - 1] == 'Z' || text[n - 1] == 'z') {
    body = text.substr(0, n - 1);
  } else if (n >= 6 && (text[n - 6] == '+' || text[n - 6] == '-') && text[n - 3] == ':' &&
             TwoDigits(text, n - 5, hours) && TwoDigits(text, n - 2, minutes)) {
    sign_at = n - 6;
  } else if (n >= 5 && (text[n - 5] == '+' || text[n - 5] == '-') && TwoDigits(text, n - 4, hours) &&
             TwoDigits(text, n - 2, minutes)) {
    sign_at = n - 5;
  } else if (n >= 3 && (text[n - 3] == '+' || text[n - 3] == '-') && TwoDigits(text, n - 2, hours)) {
    sign_at = n - 3;
  } else {
    return false;
  }
  if (sign_at != 0) {
    int total = hours * 60 + minutes;
    if (minutes > 59 || total > kMaxOffsetMinutes) return false;
    offset_minutes = text[sign_at] == '-' ? -total : total;
    body = text.substr(0, sign_at);
  }
  while (!body.empty() && body.back() == ' ') body.remove_suffix(1);
  // A zone belongs to a time of day; a bare date with a suffix is something else.
  return body.find(':') != std::string_view::npos;
}

}  // namespace

bool TypedCellConversions::TryGetFloat64(const CellValue& cell, double& result) noexcept {
  if (cell.HasNumber) {
    result = cell.Number;
    return true;
  }
  return TryGetFloat64(cell.Text, result);
}

bool TypedCellConversions::TryGetFloat64(std::span<const uint8_t> bytes, size_t readable, double& result) noexcept {
  if (readable >= kWordReadBytes && TryPlainDecimalWords(bytes.data(), bytes.size(), result)) return true;
  return TryGetFloat64(bytes, result);
}

bool TypedCellConversions::TryGetInt64(std::span<const uint8_t> text, size_t readable, int64_t& result) noexcept {
  const size_t n = text.size();
  if (readable >= kWordReadBytes && n != 0 && n <= 9) {
    const bool negative = text[0] == '-';
    const size_t digits = n - (negative ? 1 : 0);
    uint64_t values = 0;
    if (digits != 0 && static_cast<size_t>(DigitRun(LoadWord(text.data() + (negative ? 1 : 0)), values)) >= digits) {
      const auto value = static_cast<int64_t>(DigitsValue(values, static_cast<int>(digits)));
      result = negative ? -value : value;
      return true;
    }
  }
  return core::reader::schema::TryGetInt64(text, result);
}

bool TypedCellConversions::TryGetFloat64(std::span<const uint8_t> bytes, double& result) noexcept {
  result = 0;
  std::string_view text = TextOf(bytes);
  if (ValueParsing::TryParseNumberFast(text, result)) return true;
  if (text.find(',') == std::string_view::npos)
    return ValueParsing::TryParseNumberFallback(text, result);
  try {
    std::string plain;
    return StripGroupSeparators(text, plain) && ValueParsing::TryParseNumber(plain, result);
  } catch (const std::bad_alloc&) {
    result = 0;
    return false;
  }
}

bool TypedCellConversions::TryGetUtcDateTime(const CellValue& cell, int64_t& utc_ticks) noexcept {
  utc_ticks = 0;
  std::string_view body;
  int offset_minutes = 0;
  if (!SplitZone(TextOf(cell.Text), body, offset_minutes)) return false;
  CellValue local(cell.Kind, {reinterpret_cast<const uint8_t*>(body.data()), body.size()}, cell.Style);
  core::DateTime wall;
  if (!core::reader::cell_model::CellTextConversions::TryGetDateTime(local, wall)) return false;
  int64_t ticks = wall.Ticks - offset_minutes * kTicksPerMinute;
  if (ticks < 0 || ticks >= kMaxTicks) return false;
  utc_ticks = ticks;
  return true;
}

}  // namespace tabrix::core::typed
