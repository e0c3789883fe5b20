/*
 * Packs a double into a 32-bit RK value. TryEncode tries four forms in turn: the double's upper 32
 * bits, a 30-bit integer, a whole number of hundredths, and the upper bits of value times 100. The
 * low two bits mark which form was used. Both scaled forms are kept only when Decode gives back
 * exactly the same bits.
 */
#include "core/formats/rk_number.h"

#include <cmath>

namespace tabrix::core::formats::rk {

namespace {

constexpr uint64_t kLow34Bits = (uint64_t{1} << 34) - 1;
constexpr double kRkIntegerLimit = 536870912.0;  // 2^29: the 30-bit signed range

}  // namespace

bool TryEncode(double value, uint32_t& rk) noexcept {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  // When the low 34 bits are zero, bits 32 and 33 are zero as well, so the shifted word ends in
  // 00, the flags of the unscaled double form.
  if ((bits & kLow34Bits) == 0) {
    rk = static_cast<uint32_t>(bits >> 32);
    return true;
  }
  if (std::fabs(value) < kRkIntegerLimit) {
    int32_t n = static_cast<int32_t>(value);
    if (static_cast<double>(n) == value) {
      rk = (static_cast<uint32_t>(n) << 2) | 2u;
      return true;
    }
  }
  const double y = value * 100.0;
  if (std::fabs(y) < kRkIntegerLimit) {
    double rounded = std::nearbyint(y);
    if (std::fabs(y - rounded) < 1e-6) {
      // Example: 12.34 gives y = 1234 and a candidate of (1234 << 2) | 3 = 4939, kept only if the
      // Decode check below succeeds.
      uint32_t candidate = (static_cast<uint32_t>(static_cast<int32_t>(rounded)) << 2) | 3u;
      if (std::bit_cast<uint64_t>(Decode(candidate)) == bits) {
        rk = candidate;
        return true;
      }
    }
  }
  const uint64_t y_bits = std::bit_cast<uint64_t>(y);
  if ((y_bits & kLow34Bits) == 0) {
    uint32_t candidate = (static_cast<uint32_t>(y_bits >> 32) & ~3u) | 1u;
    if (std::bit_cast<uint64_t>(Decode(candidate)) == bits) {
      rk = candidate;
      return true;
    }
  }
  rk = 0;
  return false;
}

}  // namespace tabrix::core::formats::rk
