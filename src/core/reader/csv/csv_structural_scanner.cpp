#include "core/reader/csv/csv_structural_scanner.h"

#include <cstring>

namespace tabrix::core::reader::csv {

void CsvStructuralScanner::Reset(uint8_t delimiter, uint8_t quote) noexcept {
  data_ = nullptr;
  data_end_ = next_ = BlockStart = 0;
  StructuralMask = EscapedMask = 0;
  carried_in_quote_ = after_boundary_ = after_closing_quote_ = after_cr_ = 0;
  Halted = Resume = false;
  delimiter_ = delimiter;
  quote_ = quote;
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
  after_boundary_ = 1;
  after_closing_quote_ = 0;
  after_cr_ = 0;
}

bool CsvStructuralScanner::NextBlock() noexcept {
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
