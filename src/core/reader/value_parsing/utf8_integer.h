// Decimal int32 from UTF-8 bytes, read the way attribute values and counts in
// package parts are: an optional sign, then digits up to the first other
// byte. No locale, no white space, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tabrix::core::reader::value_parsing {

namespace Utf8Integer {
// False when no digit leads or the value overflows int32; *consumed is the
// count of bytes read (sign included).
inline bool TryParseInt32(std::string_view text, int32_t* value, size_t* consumed) noexcept {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t first_digit = i;
  // Accumulated as a negative number so INT32_MIN fits.
  int64_t acc = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    acc = acc * 10 - (text[i] - '0');
    if (acc < INT32_MIN) return false;
    ++i;
  }
  if (i == first_digit) return false;
  if (!negative) {
    if (acc < -INT32_MAX) return false;
    acc = -acc;
  }
  *value = static_cast<int32_t>(acc);
  *consumed = i;
  return true;
}

// The whole text must be the number.
inline bool TryParseWholeInt32(std::string_view text, int32_t* value) noexcept {
  size_t consumed = 0;
  int32_t parsed = 0;
  if (!TryParseInt32(text, &parsed, &consumed) || consumed != text.size()) return false;
  *value = parsed;
  return true;
}

// Leading digits only; trailing bytes are ignored.
inline bool TryParseLeadingInt32(std::string_view text, int32_t* value) noexcept {
  size_t consumed = 0;
  return TryParseInt32(text, value, &consumed);
}
}  // namespace Utf8Integer

}  // namespace tabrix::core::reader::value_parsing
