/*
 * Scans CSV bytes for record boundaries, quote counts and per-column text bytes, tracking quote
 * state by toggling on each quote byte. The bulk routines work in 64-byte blocks. A mask kernel
 * gives bit masks of quotes, delimiters, LFs and CRs, and a prefix XOR turns the quote bits into
 * an inside-quotes mask, carried from block to block. Each bulk routine also has a copy built for
 * the popcnt instruction, chosen at run time. FieldTextCounter keeps its state across Feed calls
 * so one range can be fed in pieces, and Finish closes a last field that has no line end.
 */
#include "core/parser/csv_record_boundary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/reader/csv/csv_scanner_kernels.h"

namespace tabrix::core::parser {

// Returns the offset just past the first line end outside quotes, with CRLF taken as one end. For
// a,"x LF y" LF b the LF at 4 is quoted and the one at 7 is not, so the result is 8.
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
      // A CR in the last byte cannot see whether an LF follows; it gives next == n and so -1.
      next = i + 1 < n && bytes[static_cast<size_t>(i + 1)] == '\n' ? i + 2 : i + 1;
    } else {
      continue;
    }
    // An end at the very last byte leaves no record start in the span, so it answers -1 as well.
    return next < n ? next : -1;
  }
  return -1;
}

namespace {

// Without the popcnt instruction a bit count is a library call, a good part
// of these loops: each is built once with it and once without.
bool HavePopcnt() noexcept {
  // Computed on the first call and cached in the static.
  static const bool have = __builtin_cpu_supports("popcnt");
  return have;
}

[[gnu::always_inline]] inline int64_t CountQuotesIn(std::span<const uint8_t> bytes, uint8_t quote) noexcept {
  using reader::csv::CsvBlockMasks;
  // The best kernel is picked once per process.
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
  // The tail under 64 bytes is counted one byte at a time.
  for (; i < n; ++i) count += p[i] == quote ? 1 : 0;
  return count;
}

__attribute__((target("popcnt"))) int64_t CountQuotesPopcnt(std::span<const uint8_t> bytes, uint8_t quote) noexcept {
  return CountQuotesIn(bytes, quote);
}

[[gnu::always_inline]] inline CsvRecordBoundary::RecordEnds CountRecordEndsIn(std::span<const uint8_t> bytes,
                                                                              int32_t next, uint8_t quote) noexcept {
  using reader::csv::CsvBlockMasks;
  using RecordEnds = CsvRecordBoundary::RecordEnds;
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
    // Prefix XOR sets each bit from an opening quote up to just before its closing one. Quotes at
    // bits 2 and 5 give inside bits 2 to 4.
    const uint64_t inside = prefix_xor(m.Quote) ^ carry;
    // carry becomes all ones when the block's last byte is still inside quotes.
    carry = uint64_t{0} - (inside >> 63);
    // A CR is an end unless an LF follows, also across the block's edge.
    const int32_t after = i + 64 < n ? p[i + 64] : next;
    // Bit b is set when byte b + 1 is an LF, so in CRLF the CR is dropped and only the LF counts
    // as the end.
    const uint64_t lf_follows = (m.Lf >> 1) | (after == '\n' ? uint64_t{1} << 63 : 0);
    const uint64_t ends = m.Lf | (m.Cr & ~lf_follows);
    r.Quotes += std::popcount(m.Quote);
    r.Outside += std::popcount(ends & ~inside);
    r.Inside += std::popcount(ends & inside);
    // Set only when the span ends on a block edge; otherwise the tail loop below sets it. 1 means
    // the final byte ended a record outside quotes, 2 inside.
    if (i + 64 == n && (ends >> 63) != 0) r.Last = (inside >> 63) != 0 ? 2 : 1;
  }
  // The tail starts in the quote state the blocks left.
  bool in_quotes = carry != 0;
  for (; i < n; ++i) {
    const uint8_t b = p[i];
    if (b == quote) {
      ++r.Quotes;
      in_quotes = !in_quotes;
      continue;
    }
    const int32_t after = i + 1 < n ? p[i + 1] : next;
    // The same rule byte by byte: an LF, or a CR not followed by LF.
    if (b != '\n' && (b != '\r' || after == '\n')) continue;
    ++(in_quotes ? r.Inside : r.Outside);
    if (i + 1 == n) r.Last = in_quotes ? 2 : 1;
  }
  return r;
}

__attribute__((target("popcnt"))) CsvRecordBoundary::RecordEnds CountRecordEndsPopcnt(std::span<const uint8_t> bytes,
                                                                                      int32_t next,
                                                                                      uint8_t quote) noexcept {
  return CountRecordEndsIn(bytes, next, quote);
}

}  // namespace

int64_t CsvRecordBoundary::CountQuotes(std::span<const uint8_t> bytes, uint8_t quote) noexcept {
  return HavePopcnt() ? CountQuotesPopcnt(bytes, quote) : CountQuotesIn(bytes, quote);
}

CsvRecordBoundary::RecordEnds CsvRecordBoundary::CountRecordEnds(std::span<const uint8_t> bytes, int32_t next,
                                                                uint8_t quote) noexcept {
  return HavePopcnt() ? CountRecordEndsPopcnt(bytes, next, quote) : CountRecordEndsIn(bytes, next, quote);
}

// bytes_ has one column more than slots: fields past the last slot pile into that extra column,
// which Bytes never reads. An empty range starts done.
CsvRecordBoundary::FieldTextCounter::FieldTextCounter(std::span<const int32_t> slots, int32_t slot_count,
                                                     uint8_t delimiter, uint8_t quote, int64_t start, int64_t stop,
                                                     int64_t max_record_bytes)
    : slots_(slots),
      slot_count_(slot_count),
      bytes_(slots.size() + 1, 0),
      at_(start),
      stop_(stop),
      max_record_bytes_(max_record_bytes),
      field_start_(start),
      record_start_(start),
      delimiter_(delimiter),
      quote_(quote) {
  done_ = start >= stop;
}

std::vector<int64_t> CsvRecordBoundary::FieldTextCounter::Bytes() const {
  // Several columns naming one slot add up. A column whose slot is negative or not below
  // slot_count is dropped.
  std::vector<int64_t> by_slot(static_cast<size_t>(std::max(slot_count_, 0)), 0);
  for (size_t c = 0; c < slots_.size(); ++c)
    if (slots_[c] >= 0 && slots_[c] < slot_count_) by_slot[static_cast<size_t>(slots_[c])] += bytes_[c];
  return by_slot;
}

// The counter is only valid when quote and delimiter differ and neither is a line-end byte.
bool CsvRecordBoundary::FieldTextCounter::Reads(uint8_t delimiter, uint8_t quote) noexcept {
  auto plain = [](uint8_t b) { return b != '\r' && b != '\n'; };
  return delimiter != quote && plain(delimiter) && plain(quote);
}

void CsvRecordBoundary::FieldTextCounter::Close(int64_t end, int64_t quotes_before_end) noexcept {
  // As in the loop of FeedBlocks.
  const int64_t text = end - field_start_ - (field_quoted_ ? (quotes_before_end - field_quotes_before_) / 2 + 1 : 0);
  bytes_[static_cast<size_t>(column_)] += text;
  // Columns stop at the extra column rather than run past bytes_.
  column_ = std::min(column_ + 1, static_cast<int32_t>(bytes_.size()) - 1);
}

bool CsvRecordBoundary::FieldTextCounter::Feed(std::span<const uint8_t> bytes, int32_t next) noexcept {
  return HavePopcnt() ? FeedBlocksPopcnt(bytes, next) : FeedBlocks(bytes, next);
}

__attribute__((target("popcnt"))) bool CsvRecordBoundary::FieldTextCounter::FeedBlocksPopcnt(
    std::span<const uint8_t> bytes, int32_t next) noexcept {
  return FeedBlocks(bytes, next);
}

[[gnu::always_inline]] inline bool CsvRecordBoundary::FieldTextCounter::FeedBlocks(std::span<const uint8_t> bytes,
                                                                                  int32_t next) noexcept {
  using reader::csv::CsvBlockMasks;
  static const reader::csv::CsvMaskKernel masks = reader::csv::BestCsvMaskKernel();
  static const reader::csv::CsvPrefixXorKernel prefix_xor = reader::csv::BestCsvPrefixXor();
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  // An empty span changes nothing and only reports whether more is wanted.
  if (done_ || n == 0) return !done_;
  if (first_) {
    first_ = false;
    // Only the very first field takes its quoted flag from the first byte; later fields take
    // theirs from quote_follows.
    field_quoted_ = p[0] == quote_;
  }
  // The loop's state in locals: stores through bytes_ could alias members.
  int64_t* out = bytes_.data();
  const int32_t widest = static_cast<int32_t>(bytes_.size()) - 1;
  int64_t field_start = field_start_;
  int64_t record_start = record_start_;
  int64_t field_quotes_before = field_quotes_before_;
  int64_t quotes_seen = quotes_;
  uint64_t carry = carry_;
  int32_t column = column_;
  int64_t field_quoted = field_quoted_ ? 1 : 0;
  bool more = true;
  CsvBlockMasks m;
  for (size_t i = 0; i < n && more; i += 64) {
    const size_t len = std::min<size_t>(64, n - i);
    const uint8_t* block = p + i;
    uint8_t padded[64];
    // A short last block is copied into a zero-padded buffer; valid masks off the padding bits.
    if (len < 64) {
      std::memcpy(padded, block, len);
      std::memset(padded + len, 0, 64 - len);
      block = padded;
    }
    masks(block, delimiter_, quote_, &m);
    const uint64_t valid = len == 64 ? ~uint64_t{0} : (uint64_t{1} << len) - 1;
    const uint64_t quotes = m.Quote & valid;
    const uint64_t inside = prefix_xor(quotes) ^ carry;
    // The carry comes from the last valid bit, len - 1, not from bit 63.
    carry = uint64_t{0} - ((inside >> (len - 1)) & 1);
    const int32_t after = i + len < n ? p[i + len] : next;
    const uint64_t last = uint64_t{1} << (len - 1);
    const uint64_t lf = m.Lf & valid;
    const uint64_t lf_follows = (lf >> 1) | (after == '\n' ? last : 0);
    // In CRLF the CR closes the field and the LF then closes an empty one, which adds 0 bytes
    // before the record ends.
    uint64_t closes = ((m.Delimiter | lf | m.Cr) & valid) & ~inside;
    const uint64_t ends = (lf | (m.Cr & valid & ~lf_follows)) & ~inside;
    // Bit b: byte b + 1 is a quote, so a field starting there is quoted.
    const uint64_t quote_follows = (quotes >> 1) | (after == quote_ ? last : 0);
    const int64_t base = at_ + static_cast<int64_t>(i);
    // Only a block that reaches the stop can hold the last record's end.
    const bool may_stop = base + static_cast<int64_t>(len) >= stop_;
    while (closes != 0) {
      const int bit = std::countr_zero(closes);
      closes &= closes - 1;
      const int64_t at = base + bit;
      // The enclosing pair goes, and one of every doubled quote inside.
      // Fields of every kind take the same steps: which kind comes next is
      // no guess. A field ends outside quotes, so a quote never ends one.
      const int64_t quotes_through = quotes_seen + std::popcount(quotes & ((uint64_t{1} << bit) - 1));
      // field_quoted is 0 or 1 and multiplies the quote correction, so unquoted fields lose
      // nothing without a branch.
      out[column] += at - field_start - ((quotes_through - field_quotes_before) / 2 + 1) * field_quoted;
      const auto ends_record = static_cast<int32_t>((ends >> bit) & 1);
      // ends_record - 1 is 0 at a record end, resetting the column to 0, and all ones otherwise,
      // keeping the advanced column.
      column = std::min(column + 1, widest) & (ends_record - 1);
      // The scan ends at the first record end at or past stop_ - 1, so the record that crosses the
      // stop is counted whole.
      if (may_stop && at + 1 >= stop_ && ends_record != 0) {
        more = false;
        break;
      }
      field_start = at + 1;
      field_quoted = static_cast<int64_t>((quote_follows >> bit) & 1);
      field_quotes_before = quotes_through;
    }
    quotes_seen += std::popcount(quotes);
    // The highest end bit h gives a record start at base + h + 1: for h = 10, countl_zero is 53
    // and the start is base + 11.
    if (ends != 0) record_start = base + 64 - std::countl_zero(ends);
    // A record already longer than max_record_bytes at the block's end stops the scan and marks
    // the overrun.
    if (more && max_record_bytes_ > 0 && base + static_cast<int64_t>(len) - record_start > max_record_bytes_) {
      overran_ = true;
      more = false;
    }
  }
  field_start_ = field_start;
  record_start_ = record_start;
  field_quotes_before_ = field_quotes_before;
  quotes_ = quotes_seen;
  carry_ = carry;
  column_ = column;
  field_quoted_ = field_quoted != 0;
  if (!more) {
    done_ = true;
    return false;
  }
  // at_ advances only when the scan goes on; after a stop the counter is done and ignores later
  // input.
  at_ += static_cast<int64_t>(n);
  return true;
}

void CsvRecordBoundary::FieldTextCounter::Finish() noexcept {
  if (done_) return;
  done_ = true;
  // Closes a trailing field with no line end. For a,b with no newline, field_start_ is 2 and at_
  // is 3, so b adds 1 byte.
  if (field_start_ < at_ || column_ > 0) Close(at_, quotes_);
}

}  // namespace tabrix::core::parser
