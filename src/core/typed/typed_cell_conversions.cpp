#include "core/typed/typed_cell_conversions.h"

#include <new>
#include <string>
#include <string_view>

#include "core/reader/cell_model/cell_text_conversions.h"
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

bool IsWhite(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view TextOf(std::span<const uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text with the group separators of its integer part removed; false when
// a separator stands anywhere else or leads the digits.
bool StripGroupSeparators(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) out.push_back(text[i++]);
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.push_back(text[i++]);
  bool seen_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      seen_digit = true;
      out.push_back(c);
    } else if (c == ',') {
      if (!seen_digit) return false;
    } else {
      break;
    }
  }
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
  result = 0;
  if (cell.HasNumber) {
    result = cell.Number;
    return true;
  }
  std::string_view text = TextOf(cell.Text);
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
