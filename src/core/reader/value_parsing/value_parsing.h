// Value helpers of the reading side: decimal text to double and date-format
// detection from a style's number format. Everything works on UTF-8 bytes
// without allocating and without any locale-dependent function: a host may
// run with a locale whose decimal point is a comma.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tabrix::core::reader::value_parsing {

namespace ValueParsing {

inline std::string_view AsText(std::span<const uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decimal text to double, correctly rounded. Up to 19 significant digits
// with a power of ten within +-64 take a fast path bit-exact with
// std::from_chars; everything else goes to the invariant-culture fallback:
// white space around, a leading sign, a decimal point, an exponent, and the
// symbols Infinity and NaN (any case). Overflow gives +-infinity and
// underflow +-0, as the fallback's platform does. Never throws.
bool TryParseNumber(std::string_view text, double& value) noexcept;
inline bool TryParseNumber(std::span<const uint8_t> text, double& value) noexcept {
  return TryParseNumber(AsText(text), value);
}
// The fast path alone: false means "not handled here", not "not a number".
// A digit run longer than max_significant_digits is declined when its
// significant digits exceed that count (19 for the full parser; a reader
// that keeps long numbers as text passes 15).
bool TryParseNumberFast(std::string_view text, double& value,
                        int32_t max_significant_digits = 19) noexcept;
inline bool TryParseNumberFast(std::span<const uint8_t> text, double& value,
                               int32_t max_significant_digits = 19) noexcept {
  return TryParseNumberFast(AsText(text), value, max_significant_digits);
}
// The fallback alone.
bool TryParseNumberFallback(std::string_view text, double& value) noexcept;
// Decimal text and nothing else, as a number cell holds it: an optional
// sign, digits with an optional point, an optional exponent; no white space
// and no symbols. Overflow gives +-infinity, underflow +-0.
bool TryParseDecimal(std::string_view text, double& value) noexcept;
// Eisel-Lemire: the binary64 nearest mantissa x 10^exponent10 (ties to
// even), for exponent10 in -64..64. Declines (false) subnormal and overflowing
// results and the rare products too close to a rounding boundary.
bool TryBuildDouble(uint64_t mantissa, int32_t exponent10, bool negative,
                    double& value) noexcept;
// Bytes of a digit run, skipping every '.' and every '0' before the first
// counted byte.
int32_t CountSignificantDigits(std::string_view digits) noexcept;
// An optional sign then one to three digits, nothing else.
bool TryParseExponent(std::string_view text, int32_t& exponent) noexcept;

// Built-in number formats that show dates or times: 14-22, 27-36, 45-47,
// 50-58, 71-81.
bool IsBuiltInDateFormat(int32_t num_fmt_id) noexcept;
// Whether a custom number format code shows a date or time: the first of
// y, m, d, h, s (either case) outside quoted text, brackets and escapes, or
// a bracketed elapsed-time unit ([h], [mm], [ss]; colours, conditions and
// locales in brackets count for nothing).
bool IsDateFormatCode(std::string_view format_code) noexcept;

}  // namespace ValueParsing

}  // namespace tabrix::core::reader::value_parsing
