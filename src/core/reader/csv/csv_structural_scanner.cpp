/*
 * Reset sets the delimiter and quote and fills in the fastest kernels once; Prime points the
 * scanner at a range and clears the bits carried between blocks, so NextBlock needs Prime first.
 */
#include "core/reader/csv/csv_structural_scanner.h"

namespace tabrix::core::reader::csv {

void CsvStructuralScanner::Reset(uint8_t delimiter, uint8_t quote) noexcept {
  data_ = nullptr;
  data_end_ = next_ = BlockStart = 0;
  StructuralMask = EscapedMask = 0;
  carried_in_quote_ = after_boundary_ = after_closing_quote_ = after_cr_ = 0;
  Halted = Resume = false;
  delimiter_ = delimiter;
  quote_ = quote;
  // Only null kernels are filled, so kernels pinned by UseKernels outlive a later Reset.
  if (masks_ == nullptr) masks_ = BestCsvMaskKernel();
  if (prefix_xor_ == nullptr) prefix_xor_ = BestCsvPrefixXor();
}

void CsvStructuralScanner::UseKernels(CsvMaskKernel masks, CsvPrefixXorKernel prefix_xor) noexcept {
  if (masks != nullptr) masks_ = masks;
  if (prefix_xor != nullptr) prefix_xor_ = prefix_xor;
}

void CsvStructuralScanner::Prime(const uint8_t* data, int32_t start, int32_t end) noexcept {
  data_ = data;
  data_end_ = end;
  next_ = start;
  Halted = Resume = false;
  carried_in_quote_ = 0;
  // The first byte counts as following a boundary, so a quote there opens a field instead of
  // halting the scan.
  after_boundary_ = 1;
  after_closing_quote_ = 0;
  after_cr_ = 0;
}

}  // namespace tabrix::core::reader::csv
