// Finds, 64 bytes at a time, the bytes that end CSV fields and records,
// taking quoted sections into account, and marks the second quote of every
// doubled quote. The two quote placements its bit arithmetic cannot express
// (a quote opening mid-field, text after a closing quote) halt it just before
// the offending byte, so the row enumerator parses that record byte by byte.
// All state between blocks lives in a few carried bits; nothing is allocated.
#pragma once

#include <cstdint>
#include <cstring>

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

// Inline: the row enumerator calls it once per 64 bytes of input.
[[gnu::always_inline]] inline bool CsvStructuralScanner::NextBlock() noexcept {
  if (Halted || next_ >= data_end_) return false;
  int32_t remaining = data_end_ - next_;
  uint64_t valid = ~uint64_t{0};
  CsvBlockMasks m;
  if (remaining < 64) {
    alignas(64) uint8_t local[64] = {};
    std::memcpy(local, data_ + next_, static_cast<size_t>(remaining));
    masks_(local, delimiter_, quote_, &m);
    valid = (uint64_t{1} << remaining) - 1;
    m.Quote &= valid;
    m.Delimiter &= valid;
    m.Cr &= valid;
    m.Lf &= valid;
  } else {
    masks_(data_ + next_, delimiter_, quote_, &m);
  }
  BlockStart = next_;
  next_ += 64;

  if ((m.Quote | carried_in_quote_ | after_closing_quote_) == 0) {
    uint64_t boundaries = m.Delimiter | m.Cr | m.Lf;
    // An LF right after a CR belongs to the same record end.
    StructuralMask = boundaries & ~(m.Lf & ((m.Cr << 1) | after_cr_));
    EscapedMask = 0;
    after_boundary_ = boundaries >> 63;
    after_cr_ = m.Cr >> 63;
    return true;
  }

  uint64_t in_quote = prefix_xor_(m.Quote) ^ carried_in_quote_;
  uint64_t opening = m.Quote & in_quote;
  uint64_t closing = m.Quote & ~in_quote;
  uint64_t outside = (m.Delimiter | m.Cr | m.Lf) & ~in_quote;
  uint64_t after_boundary = after_boundary_ | (outside << 1);
  uint64_t after_closing = after_closing_quote_ | (closing << 1);
  uint64_t outside_cr = m.Cr & outside;
  StructuralMask = outside & ~(m.Lf & (after_cr_ | (outside_cr << 1)));
  EscapedMask = opening & after_closing;

  carried_in_quote_ = (in_quote >> 63) != 0 ? ~uint64_t{0} : 0;
  after_boundary_ = outside >> 63;
  after_closing_quote_ = closing >> 63;
  after_cr_ = outside_cr >> 63;

  uint64_t irregular = (after_closing & ~(outside | opening) & valid) |
                       (opening & ~(after_boundary | after_closing));
  if (irregular != 0) {
    uint64_t below = (irregular & (0 - irregular)) - 1;
    StructuralMask &= below;
    EscapedMask &= below;
    Halted = true;
  }
  return true;
}

}  // namespace tabrix::core::reader::csv
