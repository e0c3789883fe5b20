// RK numbers, the 32-bit form of a cell number in BIFF8 and BIFF12: bit 0
// divides by 100, bit 1 marks a 30-bit integer, else the top 30 bits of a
// double whose low 34 bits are zero.
#pragma once

#include <bit>
#include <cstdint>

namespace tabrix::core::formats::rk {

inline double Decode(uint32_t rk) noexcept {
  const double value = (rk & 2u) != 0 ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                                      : std::bit_cast<double>(static_cast<uint64_t>(rk & ~3u) << 32);
  return (rk & 1u) != 0 ? value / 100.0 : value;
}

// The RK that decodes to exactly value, when one exists.
bool TryEncode(double value, uint32_t& rk) noexcept;

}  // namespace tabrix::core::formats::rk
