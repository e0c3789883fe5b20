// The signatures that open a compound file and each record of a ZIP package.
#pragma once

#include <cstdint>

namespace tabrix::core::formats {

// The first eight bytes of a compound file.
inline constexpr uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// ZIP record signatures, as little-endian u32 ("PK" and two bytes).
namespace zip {
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
}  // namespace zip

}  // namespace tabrix::core::formats
