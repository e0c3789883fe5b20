// Stand-ins for the processor's CRC-32 (IEEE, reflected 0xEDB88320)
// instructions. x86's crc32 instruction computes CRC-32C, another polynomial,
// so the fast kernels fold with carry-less multiplication (PCLMULQDQ on 128-bit
// registers, VPCLMULQDQ on 256- and 512-bit ones); a slice-by-8 table kernel runs
// everywhere else. All update the raw register: the caller applies the
// initial and final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabrix::core {

using Crc32Kernel = uint32_t (*)(uint32_t reg, const uint8_t* data, size_t size) noexcept;

enum class Crc32Path : uint8_t { Table = 0, Pclmul = 1, Vpclmul = 2, Vpclmul512 = 3 };

// Portable slice-by-8 kernel.
uint32_t Crc32Slice8(uint32_t reg, const uint8_t* data, size_t size) noexcept;
// The kernel of one path, or null when this processor cannot run it.
Crc32Kernel Crc32KernelFor(Crc32Path path) noexcept;
// The fastest kernel this processor runs, chosen once.
Crc32Kernel BestCrc32Kernel() noexcept;

}  // namespace tabrix::core
