// The one number-to-text routine: cell values, CSV fields, the readers' text
// view of numeric cells and the C interface's row text all print through it,
// so a number reads the same everywhere. Never consults the locale.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tabrix::core::cells {

namespace NumberText {
// No number text is longer than this (24 bytes in practice).
inline constexpr int32_t kMaxLength = 32;

// Writes the text of value; false, with written 0, when destination is too small.
bool Format(double value, std::span<char> destination, int32_t& written);
inline bool Format(double value, std::span<uint8_t> destination, int32_t& written) {
  return Format(value, {reinterpret_cast<char*>(destination.data()), destination.size()}, written);
}
std::string ToString(double value);

// Decimal digits of value at destination, which must hold 20 bytes; returns the count.
int32_t WriteDigits(uint64_t value, char* destination) noexcept;
inline int32_t WriteDigits(uint64_t value, uint8_t* destination) noexcept {
  return WriteDigits(value, reinterpret_cast<char*>(destination));
}
// The same for a signed value, with "-" in front of a negative one (21 bytes).
int32_t WriteInt64(int64_t value, char* destination) noexcept;
inline int32_t WriteInt64(int64_t value, uint8_t* destination) noexcept {
  return WriteInt64(value, reinterpret_cast<char*>(destination));
}
}  // namespace NumberText

}  // namespace tabrix::core::cells
