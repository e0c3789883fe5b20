/*
 * Decides whether a cell, or its text, holds an int64, through a fast path and a general one. Text
 * made of an optional '-' and 1 to 18 digits is summed directly. Any other text is trimmed of
 * ASCII white space, may lose one '+', and goes to std::from_chars, which must use up every
 * remaining byte. A binary number converts directly when it is integral and in range; otherwise
 * its formatted text is tried.
 */
#include "core/reader/schema/cell_int64.h"

#include <charconv>
#include <cmath>

#include "core/cells/number_text.h"

namespace tabrix::core::reader::schema {

namespace {

// 2^63 as a double: the first value past the int64 range.
constexpr double kTwoPow63 = 9'223'372'036'854'775'808.0;

bool IsParseSpace(uint8_t c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

bool TryGetInt64(std::span<const uint8_t> text, int64_t& result) noexcept {
  result = 0;
  size_t n = text.size();
  size_t start = text.size() > 0 && text[0] == '-' ? 1 : 0;
  // Eighteen digits stay below 10^18, well inside int64, so the loop cannot overflow; a lone "-"
  // skips this and fails in from_chars.
  if (n > start && n - start <= 18) {
    int64_t value = 0;
    size_t i = start;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    if (i == n) {
      result = start == 1 ? -value : value;
      return true;
    }
  }
  size_t begin = 0;
  size_t end = n;
  while (begin < end && IsParseSpace(text[begin])) ++begin;
  while (end > begin && IsParseSpace(text[end - 1])) --end;
  if (begin < end && text[begin] == '+') {
    ++begin;
    // from_chars would take a second sign after '+'.
    if (begin < end && text[begin] == '-') return false;
  }
  // " +42 " trims to "+42", loses the '+', and parses as 42; "+-1" and all-space text fail.
  if (begin == end) return false;
  const char* first = reinterpret_cast<const char*>(text.data()) + begin;
  const char* last = reinterpret_cast<const char*>(text.data()) + end;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return false;
  result = value;
  return true;
}

bool TryGetInt64(const cell_model::CellValue& cell, int64_t& result) noexcept {
  result = 0;
  if (!cell.HasNumber) return TryGetInt64(cell.Text, result);
  double v = cell.Number;
  // -2^63 is exactly int64's minimum and is accepted; 2^63 itself is past the maximum, hence the
  // strict bound.
  if (v >= -kTwoPow63 && v < kTwoPow63 && std::trunc(v) == v) {
    result = static_cast<int64_t>(v);
    return true;
  }
  // Fractions, NaN, infinities and values out of range fail through their text.
  char digits[32];
  int32_t written = 0;
  if (!cells::NumberText::Format(v, std::span<char>(digits), written)) return false;
  return TryGetInt64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(digits),
                                              static_cast<size_t>(written)),
                     result);
}

}  // namespace tabrix::core::reader::schema
