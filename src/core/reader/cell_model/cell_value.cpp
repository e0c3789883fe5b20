#include "core/reader/cell_model/cell_value.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "core/cells/number_text.h"
#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::cell_model {

namespace {

constexpr int64_t kMillisPerDay = 86'400'000;
// 1899-12-30, day 0 of OLE Automation dates, as a day number since 0001-01-01.
constexpr int64_t kOleEpochDay = 693'593;
// One past 9999-12-31 in milliseconds since 0001-01-01.
constexpr int64_t kMaxMillis = int64_t{3'652'059} * kMillisPerDay;
// Serials outside this open range leave the calendar.
constexpr double kMinSerial = -657'435.0;
constexpr double kMaxSerial = 2'958'466.0;

std::string_view AsChars(std::span<const uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

CellString CellValue::GetString() const {
  if (HasNumber && Text.empty()) {
    char digits[cells::NumberText::kMaxLength];
    int32_t written = 0;
    if (!cells::NumberText::Format(Number, std::span<char>(digits), written))
      return EmptyCellString();
    return MakeCellString({digits, static_cast<size_t>(written)});
  }
  if (SharedStringCache != nullptr && !Text.empty() &&
      static_cast<uint32_t>(SharedStringIndex) < static_cast<uint32_t>(SharedStringCache->Length()))
    return SharedStringCache->GetOrDecode(SharedStringIndex, AsChars(Text));
  if (InternCache != nullptr && !Text.empty()) return InternCache->Get(Text);
  return MakeCellString(AsChars(Text));
}

bool CellValue::TryFormatUtf8(std::span<uint8_t> destination, int32_t& written) const {
  if (HasNumber && Text.empty()) return cells::NumberText::Format(Number, destination, written);
  if (Text.size() > destination.size()) {
    written = 0;
    return false;
  }
  if (!Text.empty()) std::memcpy(destination.data(), Text.data(), Text.size());
  written = static_cast<int32_t>(Text.size());
  return true;
}

bool CellValue::TryGetDateTime(bool date1904, DateTime& result) const {
  result = DateTime{};
  if (!HasNumber && value_parsing::IsoDateParser::TryParse(Text, result)) return true;
  double serial = Number;
  if (!HasNumber && !value_parsing::ValueParsing::TryParseNumber(Text, serial)) {
    result = DateTime{};
    return false;
  }
  if (date1904) serial += 1462;
  // Checked before the shift below, so -657435 itself is refused. Also
  // refuses NaN, which fails both comparisons.
  if (!(serial > kMinSerial && serial < kMaxSerial)) return false;
  // The 1900 system counts a 29 February 1900 that never was; serials before
  // it are one day behind the calendar.
  if (serial < 60) serial += 1;
  // Halves round away from zero; a negative serial counts its day backwards
  // and its time of day forwards, as OLE Automation dates do.
  int64_t millis = static_cast<int64_t>(std::round(serial * static_cast<double>(kMillisPerDay)));
  if (millis < 0) millis -= (millis % kMillisPerDay) * 2;
  millis += kOleEpochDay * kMillisPerDay;
  if (millis < 0 || millis >= kMaxMillis) return false;
  result.Ticks = millis * kTicksPerMillisecond;
  return true;
}

}  // namespace tabrix::core::reader::cell_model
