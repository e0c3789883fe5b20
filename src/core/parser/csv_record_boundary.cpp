#include "core/parser/csv_record_boundary.h"

#include <bit>

#include "core/reader/csv/csv_scanner_kernels.h"

namespace tabrix::core::parser {

int64_t CsvRecordBoundary::FindRecordStart(std::span<const uint8_t> bytes, uint8_t quote,
                                           bool starts_in_quotes) noexcept {
  bool in_quotes = starts_in_quotes;
  const int64_t n = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < n; ++i) {
    uint8_t b = bytes[static_cast<size_t>(i)];
    // A doubled quote toggles twice and so changes nothing.
    if (b == quote) {
      in_quotes = !in_quotes;
      continue;
    }
    if (in_quotes) continue;
    int64_t next;
    if (b == '\n') {
      next = i + 1;
    } else if (b == '\r') {
      next = i + 1 < n && bytes[static_cast<size_t>(i + 1)] == '\n' ? i + 2 : i + 1;
    } else {
      continue;
    }
    return next < n ? next : -1;
  }
  return -1;
}

int64_t CsvRecordBoundary::CountQuotes(std::span<const uint8_t> bytes, uint8_t quote) noexcept {
  using reader::csv::CsvBlockMasks;
  static const reader::csv::CsvMaskKernel masks = reader::csv::BestCsvMaskKernel();
  // The delimiter slot takes the quote too; only the quote mask is read.
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  int64_t count = 0;
  size_t i = 0;
  CsvBlockMasks m;
  for (; i + 64 <= n; i += 64) {
    masks(p + i, quote, quote, &m);
    count += std::popcount(m.Quote);
  }
  for (; i < n; ++i) count += p[i] == quote ? 1 : 0;
  return count;
}

}  // namespace tabrix::core::parser
