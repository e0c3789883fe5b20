// The CRC-32 that ZIP stores for every entry (ISO-HDLC: reflected polynomial
// 0xEDB88320, preset and final XOR 0xFFFFFFFF). One function serves reader and
// writer, so a package written here always verifies when read back.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/crc32_kernels.h"

namespace tabrix::core {

namespace Crc32 {
// crc is the finished CRC of everything before (0 at the start); the result
// is the finished CRC of that data followed by data, so updates chain. No
// state, no allocation, safe from any thread.
inline uint32_t Update(uint32_t crc, std::span<const uint8_t> data) noexcept {
  if (data.empty()) return crc;
  return ~BestCrc32Kernel()(~crc, data.data(), data.size());
}
}  // namespace Crc32

}  // namespace tabrix::core
