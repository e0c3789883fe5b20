// ISO-8601 date and date-time text without a time zone, as XLSX stores it in
// cells of type "d" and as CSV and typed parsing meet it:
//   yyyy-MM-dd, yyyy-MM-ddTHH:mm:ss (T or a space), and that followed by a
//   point and 1 to 7 fraction digits. The one zone accepted is the CSV
//   writer's own UTC form, yyyy-MM-ddTHH:mm:ss.fffffffZ: the same clock time
//   with the UTC kind. Any other "Z" or offset is refused.
// The full 27-byte form, the one the writers produce, is checked and converted
// with two vector compares (SSSE3); every other length, and processors
// without SSSE3, take the scalar path. Both give identical results.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/platform/date_time.h"

namespace tabrix::core::reader::value_parsing {

namespace IsoDateParser {
// On failure value is the default date-time. Never throws.
bool TryParse(std::string_view text, DateTime& value) noexcept;
inline bool TryParse(std::span<const uint8_t> text, DateTime& value) noexcept {
  return TryParse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                  value);
}

// Text that is exactly yyyy-MM-dd of a day that exists, as days since
// 0001-01-01: the day TryParse gives it, without the time of day. False for
// every other text.
bool TryParseDays(std::span<const uint8_t> text, int32_t& days) noexcept;

// The two paths on their own, for tests and benchmarks.
bool TryParseScalar(std::string_view text, DateTime& value) noexcept;
// Only for 27-byte text (no "Z") on a processor where HasVectorPath() is true.
bool TryParseVector27(std::string_view text, DateTime& value) noexcept;
bool HasVectorPath() noexcept;
}  // namespace IsoDateParser

}  // namespace tabrix::core::reader::value_parsing
