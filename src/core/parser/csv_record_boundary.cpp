#include "core/parser/csv_record_boundary.h"

#include <bit>
#include <utility>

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

CsvRecordBoundary::RecordEnds CsvRecordBoundary::CountRecordEnds(std::span<const uint8_t> bytes, int32_t next,
                                                                uint8_t quote) noexcept {
  using reader::csv::CsvBlockMasks;
  static const reader::csv::CsvMaskKernel masks = reader::csv::BestCsvMaskKernel();
  static const reader::csv::CsvPrefixXorKernel prefix_xor = reader::csv::BestCsvPrefixXor();
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  RecordEnds r;
  uint64_t carry = 0;  // all ones while inside quotes
  size_t i = 0;
  CsvBlockMasks m;
  for (; i + 64 <= n; i += 64) {
    masks(p + i, quote, quote, &m);
    const uint64_t inside = prefix_xor(m.Quote) ^ carry;
    carry = uint64_t{0} - (inside >> 63);
    // A CR is an end unless an LF follows, also across the block's edge.
    const int32_t after = i + 64 < n ? p[i + 64] : next;
    const uint64_t lf_follows = (m.Lf >> 1) | (after == '\n' ? uint64_t{1} << 63 : 0);
    const uint64_t ends = m.Lf | (m.Cr & ~lf_follows);
    r.Quotes += std::popcount(m.Quote);
    r.Outside += std::popcount(ends & ~inside);
    r.Inside += std::popcount(ends & inside);
    if (i + 64 == n && (ends >> 63) != 0) r.Last = (inside >> 63) != 0 ? 2 : 1;
  }
  bool in_quotes = carry != 0;
  for (; i < n; ++i) {
    const uint8_t b = p[i];
    if (b == quote) {
      ++r.Quotes;
      in_quotes = !in_quotes;
      continue;
    }
    const int32_t after = i + 1 < n ? p[i + 1] : next;
    if (b != '\n' && (b != '\r' || after == '\n')) continue;
    ++(in_quotes ? r.Inside : r.Outside);
    if (i + 1 == n) r.Last = in_quotes ? 2 : 1;
  }
  return r;
}

}  // namespace tabrix::core::parser
