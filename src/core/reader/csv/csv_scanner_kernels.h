// The vector half of the CSV structural scanner: one 64-byte block turned
// into four byte-class masks, and the prefix XOR that marks quoted spans.
// Each has a scalar and a vector form chosen at run time, as the CRC kernels
// are, so tests can run one case table over every form this CPU supports.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/platform/cpu_features.h"

namespace tabrix::core::reader::csv {

// Bit i stands for byte i of the block.
struct CsvBlockMasks {
  uint64_t Quote;
  uint64_t Delimiter;
  uint64_t Cr;
  uint64_t Lf;
};

using CsvMaskKernel = void (*)(const uint8_t* block, uint8_t delimiter, uint8_t quote,
                               CsvBlockMasks* masks) noexcept;
using CsvPrefixXorKernel = uint64_t (*)(uint64_t bits) noexcept;

// The mask kernel of one path, or null when this processor cannot run it.
CsvMaskKernel CsvMaskKernelFor(VectorPath path) noexcept;
// The AVX-512 mask kernel, or null when this processor lacks AVX-512BW.
CsvMaskKernel CsvMaskKernelAvx512() noexcept;
// Every mask kernel this processor runs, by name, the scalar one first.
std::vector<std::pair<const char*, CsvMaskKernel>> CsvMaskKernels();
// The fastest mask kernel this processor runs, chosen once.
CsvMaskKernel BestCsvMaskKernel() noexcept;

// Bit i of the result is the parity of bits 0..i of the argument.
uint64_t CsvPrefixXorShifts(uint64_t bits) noexcept;
// The same by one carry-less multiply; null without PCLMULQDQ.
CsvPrefixXorKernel CsvPrefixXorClmul() noexcept;
CsvPrefixXorKernel BestCsvPrefixXor() noexcept;

}  // namespace tabrix::core::reader::csv
