// Finds, 64 bytes at a time, the bytes that end CSV fields and records,
// taking quoted sections into account, and marks the second quote of every
// doubled quote. The two quote placements its bit arithmetic cannot express
// (a quote opening mid-field, text after a closing quote) halt it just before
// the offending byte, so the row enumerator parses that record byte by byte.
// All state between blocks lives in a few carried bits; nothing is allocated.
#pragma once

#include <cstdint>

#include "core/reader/csv/csv_scanner_kernels.h"

namespace tabrix::core::reader::csv {

class CsvStructuralScanner {
 public:
  CsvStructuralScanner() noexcept { Reset(0x2C, 0x22); }

  // Delimiter and quote must differ from each other and from CR and LF.
  void Reset(uint8_t delimiter, uint8_t quote) noexcept;
  // Pins the vector kernels, so tests can compare every path; a null kernel
  // keeps the current one.
  void UseKernels(CsvMaskKernel masks, CsvPrefixXorKernel prefix_xor) noexcept;
  // Starts scanning data[start..end); start must be the first byte of a record.
  void Prime(const uint8_t* data, int32_t start, int32_t end) noexcept;
  // Produces the next block's StructuralMask and EscapedMask; false when the
  // data is used up or the scanner has halted.
  bool NextBlock() noexcept;

  bool InQuote() const noexcept { return carried_in_quote_ != 0; }

  // Outputs, bit i standing for byte BlockStart + i. The row enumerator
  // parks its unconsumed bits here when it stops mid-block (Resume set).
  uint64_t StructuralMask = 0;
  uint64_t EscapedMask = 0;
  int32_t BlockStart = 0;
  bool Halted = false;
  bool Resume = false;

 private:
  const uint8_t* data_ = nullptr;
  int32_t data_end_ = 0;
  int32_t next_ = 0;
  uint64_t carried_in_quote_ = 0;
  uint64_t after_boundary_ = 1;
  uint64_t after_closing_quote_ = 0;
  uint64_t after_cr_ = 0;
  uint8_t delimiter_ = 0x2C;
  uint8_t quote_ = 0x22;
  CsvMaskKernel masks_ = nullptr;
  CsvPrefixXorKernel prefix_xor_ = nullptr;
};

}  // namespace tabrix::core::reader::csv
