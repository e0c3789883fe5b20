#include "core/reader/csv/csv_row_enumerator.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/cells/limit_guards.h"
#include "core/platform/byte_search.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::reader::csv {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr const char* kCellLimit = "MaxCellBytes";

// Four 8-byte stores of the whole descriptor: assigning a zeroed temporary
// made the compiler build it on the stack and read it back (a forwarding
// stall on every cell), and field by field it took nine stores.
inline void StoreCell(cell_model::CellDesc& cell, int32_t column, int32_t offset, int32_t length,
                      uint8_t source) noexcept {
  using cell_model::CellDesc;
  if constexpr (std::endian::native == std::endian::little) {
    static_assert(offsetof(CellDesc, Number) == 0 && offsetof(CellDesc, Column) == 8 &&
                  offsetof(CellDesc, TextOffset) == 12 && offsetof(CellDesc, TextLength) == 16 &&
                  offsetof(CellDesc, Style) == 20 && offsetof(CellDesc, SharedStringIndex) == 24 &&
                  offsetof(CellDesc, Kind) == 28 && offsetof(CellDesc, TextSource) == 29 &&
                  offsetof(CellDesc, HasNumber) == 30);
    using Word = uint64_t __attribute__((may_alias));
    Word* out = reinterpret_cast<Word*>(&cell);
    const uint64_t kind = length != 0 ? cell_model::kCellString : cell_model::kCellEmpty;
    out[0] = 0;
    out[1] = static_cast<uint32_t>(column) | (static_cast<uint64_t>(static_cast<uint32_t>(offset)) << 32);
    out[2] = static_cast<uint32_t>(length);  // style 0
    out[3] = uint64_t{0xFFFFFFFF} | (kind << 32) | (static_cast<uint64_t>(source) << 40);  // index -1, no number
  } else {
    cell.Number = 0;
    cell.Column = column;
    cell.TextOffset = offset;
    cell.TextLength = length;
    cell.Style = 0;
    cell.SharedStringIndex = -1;
    cell.Kind = length != 0 ? cell_model::kCellString : cell_model::kCellEmpty;
    cell.TextSource = source;
    cell.HasNumber = false;
  }
}

}  // namespace

CsvRowEnumerator::CsvRowEnumerator(std::unique_ptr<Stream> stream, const CsvReaderOptions& options,
                                   ReaderLease lease, const std::atomic<bool>* cancellation, int32_t buffer_size)
    : PooledStreamRowEnumerator(std::move(stream), buffer_size, options.MaxCellBytes, std::move(lease)) {
  Init(options, cancellation);
}

CsvRowEnumerator::CsvRowEnumerator(Stream& stream, const CsvReaderOptions& options, ReaderLease lease,
                                   const std::atomic<bool>* cancellation, int32_t buffer_size)
    : PooledStreamRowEnumerator(stream, buffer_size, options.MaxCellBytes, std::move(lease)) {
  Init(options, cancellation);
}

CsvRowEnumerator::CsvRowEnumerator(std::span<const uint8_t> memory, const CsvReaderOptions& options,
                                   ReaderLease lease, const std::atomic<bool>* cancellation)
    : PooledStreamRowEnumerator(std::unique_ptr<Stream>(), 0, options.MaxCellBytes, std::move(lease)) {
  if (memory.size() > static_cast<size_t>(kArrayMaxLength))
    throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, static_cast<int64_t>(memory.size()));
  // The window is the caller's bytes, complete from the start; it is only read.
  cursor_.Dispose();
  cursor_.Buffer = std::span<uint8_t>(const_cast<uint8_t*>(memory.data()), memory.size());
  cursor_.End = static_cast<int32_t>(memory.size());
  cursor_.EndOfStream = true;
  cursor_.LimitName = kCellLimit;
  Init(options, cancellation);
}

void CsvRowEnumerator::Init(const CsvReaderOptions& options, const std::atomic<bool>* cancellation) {
  record_ends_ = PooledArray<int32_t>(kBatchRecords);
  record_starts_ = PooledArray<int32_t>(kBatchRecords);
  limit_name_ = options.MaxCellBytesName;
  delimiter_ = options.Delimiter;
  quote_ = options.Quote;
  detect_bom_ = options.DetectEncodingFromByteOrderMark;
  if (options.InternStrings) string_cache_ = std::make_unique<cell_model::Utf8StringCache>();
  cancellation_ = cancellation;
  scanner_.Reset(delimiter_, quote_);
  fast_scan_ = delimiter_ != quote_ && delimiter_ != kCr && delimiter_ != kLf && quote_ != kCr && quote_ != kLf;
}

void CsvRowEnumerator::ReleaseBuffers() noexcept {
  PooledStreamRowEnumerator::ReleaseBuffers();
  record_ends_.Reset();
  record_starts_.Reset();
  batch_count_ = batch_index_ = 0;
  cell_count_ = 0;
}

cell_model::Row CsvRowEnumerator::CurrentRow() const {
  cell_model::Row row;
  row.InternCache = string_cache_.get();
  if (cell_count_ > 0 && accumulator_.Cells.size() != 0)
    row.Cells = {accumulator_.Cells.data() + first_cell_, static_cast<size_t>(cell_count_)};
  row.RowText = accumulator_.UsedText();
  row.Source = {cursor_.Buffer.data(), static_cast<size_t>(cursor_.End)};
  // A field's text is at most its bytes in the input (collapsing doubled
  // quotes only shortens it), so the record's byte length bounds the row's
  // text. The next record starts at the next table entry, or, after the last
  // record of a batch or one parsed byte by byte, at the read position.
  const int32_t next = batch_index_ < batch_count_ ? record_starts_[static_cast<size_t>(batch_index_)] : cursor_.Position;
  row.TextBytesBound = cursor_.BaseOffset + next - current_record_offset_;
  return row;
}

void CsvRowEnumerator::ThrowIfCanceled() const {
  if (cancellation_ != nullptr && cancellation_->load(std::memory_order_relaxed))
    throw OperationCanceledException();
}

// Inline: most moves only step within the batch.
[[gnu::always_inline]] inline void CsvRowEnumerator::AdvanceInBatch() noexcept {
  int32_t i = batch_index_++;
  first_cell_ = i == 0 ? 0 : record_ends_[static_cast<size_t>(i - 1)];
  cell_count_ = record_ends_[static_cast<size_t>(i)] - first_cell_;
  current_record_offset_ = cursor_.BaseOffset + record_starts_[static_cast<size_t>(i)];
}

bool CsvRowEnumerator::MoveNext() {
  if (batch_index_ < batch_count_) {
    AdvanceInBatch();
    return true;
  }
  cell_count_ = 0;
  if (cursor_.Buffer.empty() && cursor_.EndOfStream) return false;  // disposed or empty memory
  ThrowIfCanceled();
  if (!started_ || cursor_.Available() == 0) {
    if (!started_) EnsureBomStripped();
    primed_ = false;
    Ensure(1);
    if (cursor_.Available() == 0) return false;
  }
  for (;;) {
    accumulator_.Reset();
    column_ = 0;
    batch_count_ = batch_index_ = 0;
    int32_t start = cursor_.Position;
    current_record_offset_ = cursor_.BaseOffset + start;
    try {
      if (Parse() == Outcome::Ready) return true;
    } catch (const ExcelLimitExceededException& e) {
      if (e.LimitName() == kCellLimit) ThrowCellLimit(e, false);
      throw;
    }
    // The record does not end inside the window: slide or grow it and
    // parse the record again from its start.
    cursor_.Position = start;
    primed_ = false;
    try {
      Fill();
    } catch (const ExcelLimitExceededException& e) {
      if (e.LimitName() == kCellLimit) ThrowCellLimit(e, true);
      throw;
    }
  }
}

// The window holds a whole record and grows by doubling up to the limit;
// the limit's own message would name the grown window, which the caller
// never sees, rather than the setting and the field.
void CsvRowEnumerator::ThrowCellLimit(const ExcelLimitExceededException& e, bool window) const {
  std::string message =
      std::string("A CSV field exceeds ") + limit_name_ + " (" + text::Decimal(e.Limit()) + " bytes)";
  if (window) {
    message += ": its record runs on past " + text::Decimal(static_cast<uint64_t>(cursor_.Buffer.size())) + " bytes";
  }
  throw ExcelLimitExceededException(e.LimitName(), e.Limit(), e.Actual(), message + ".");
}

void CsvRowEnumerator::EnsureBomStripped() {
  started_ = true;
  if (!detect_bom_) return;
  primed_ = false;
  Ensure(3);
  if (cursor_.Available() >= 3) {
    const uint8_t* p = cursor_.Buffer.data() + cursor_.Position;
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) cursor_.Position += 3;
  }
}

CsvRowEnumerator::Outcome CsvRowEnumerator::Parse() {
  if (fast_scan_) {
    if (!primed_) {
      scanner_.Prime(cursor_.Buffer.data(), cursor_.Position, cursor_.End);
      primed_ = true;
    }
    // Twice the batch: the per-block check against the capacity then
    // rarely needs to count the block's fields.
    accumulator_.EnsureCellCapacity(2 * kBatchCells);
    record_starts_[0] = cursor_.Position;
    int32_t result = BatchScan();
    if (result >= 0) {
      cursor_.Position = result;
      AdvanceInBatch();
      return Outcome::Ready;
    }
    if (result == kNeedMore) {
      if (!cursor_.EndOfStream) return Outcome::NeedMore;
      if (!scanner_.InQuote()) {
        FinalRecord();
        AdvanceInBatch();
        return Outcome::Ready;
      }
    }
    // Whatever the fast path collected of this record is dropped: the slow
    // path parses it again from its first byte.
    accumulator_.Reset();
    column_ = 0;
  }
  primed_ = false;
  first_cell_ = 0;
  Outcome outcome = SlowRecord();
  if (outcome == Outcome::Ready) cell_count_ = accumulator_.Count;
  return outcome;
}

int32_t CsvRowEnumerator::CollapseQuotes(int32_t start, int32_t end) {
  const uint8_t* buf = cursor_.Buffer.data();
  int32_t offset = accumulator_.TextLength;
  if (static_cast<int64_t>(offset) + (end - start) > static_cast<int64_t>(accumulator_.Text.size()))
    accumulator_.GrowText(static_cast<int64_t>(offset) + (end - start));
  uint8_t* out = accumulator_.Text.data() + offset;
  int32_t n = 0;
  for (int32_t i = start; i < end; ++i) {
    out[n++] = buf[i];
    // A regular quoted field holds its quotes only in pairs.
    if (buf[i] == quote_) ++i;
  }
  accumulator_.TextLength = offset + n;
  return offset;
}

int32_t CsvRowEnumerator::BatchScan() {
  const uint8_t* buf = cursor_.Buffer.data();
  const int32_t end = cursor_.End;
  // In locals: the cell stores below may alias anything, so members read in
  // the loop would be loaded again after every cell.
  const bool at_end = cursor_.EndOfStream;
  const uint8_t delimiter = delimiter_;
  const uint8_t quote = quote_;
  const int32_t capacity = static_cast<int32_t>(accumulator_.Cells.size());
  cell_model::CellDesc* cells = accumulator_.Cells.data();
  int32_t* record_ends = record_ends_.data();
  int32_t* record_starts = record_starts_.data();
  int32_t next_cell = accumulator_.Count;
  int32_t record_first = next_cell;
  int32_t field_start = cursor_.Position;
  int32_t batch = 0;
  uint64_t structural = 0;
  uint64_t escaped = 0;
  int32_t block_start = 0;
  int32_t stop = 0;  // kNeedMore, kDeclined, or 0 for a full batch

  for (;;) {
    if (structural == 0) {
      // Escaped quotes left over belong to a field that runs on; one bit
      // at 0 says so, as no position inside it is needed any more.
      uint64_t carried = escaped != 0 ? 1 : 0;
      if (scanner_.Resume) {
        scanner_.Resume = false;
        structural = scanner_.StructuralMask;
        escaped = scanner_.EscapedMask;
      } else if (scanner_.NextBlock()) {
        structural = scanner_.StructuralMask;
        escaped = scanner_.EscapedMask | carried;
      } else {
        stop = scanner_.Halted ? kDeclined : kNeedMore;
        escaped = carried;
        break;
      }
      block_start = scanner_.BlockStart;
      // A block ends at most 64 fields, so counting them is needed only
      // near a limit (without -mpopcnt the count is a library call).
      if (next_cell + 64 > capacity || (next_cell - record_first) + 64 > cells::LimitGuards::kMaxColumns) {
        int32_t n = std::popcount(structural);
        if (next_cell + n > capacity || (next_cell - record_first) + n > cells::LimitGuards::kMaxColumns) {
          stop = kDeclined;
          break;
        }
      }
      if (structural == 0) continue;
    }
    int32_t bit = std::countr_zero(structural);
    int32_t p = block_start + bit;
    uint8_t c = buf[p];
    if (c == kCr && p + 1 >= end && !at_end) {
      stop = kNeedMore;  // an LF may follow in the next read
      break;
    }
    int32_t offset = field_start;
    int32_t length = p - field_start;
    uint8_t source = cell_model::kTextInSource;
    if (length > 0 && buf[field_start] == quote) {
      uint64_t upto = bit == 63 ? ~uint64_t{0} : (uint64_t{2} << bit) - 1;
      bool has_escaped = (escaped & upto) != 0;
      escaped &= ~upto;
      if (has_escaped) {
        offset = CollapseQuotes(field_start + 1, p - 1);
        length = accumulator_.TextLength - offset;
        source = cell_model::kTextInRow;
      } else {
        offset = field_start + 1;
        length -= 2;
      }
    }
    StoreCell(cells[next_cell], next_cell - record_first, offset, length, source);
    ++next_cell;
    structural &= structural - 1;
    field_start = p + 1;
    if (c == delimiter) continue;
    if (c == kCr && p + 1 < end && buf[p + 1] == kLf) ++field_start;
    int32_t finished = next_cell - record_first;
    record_ends[batch++] = next_cell;
    record_first = next_cell;
    if (batch < kBatchRecords) record_starts[batch] = field_start;
    if (batch == kBatchRecords || next_cell + finished > kBatchCells) break;
  }

  scanner_.StructuralMask = structural;
  scanner_.EscapedMask = escaped;
  scanner_.Resume = true;
  batch_count_ = batch;
  if (stop == 0) {
    accumulator_.Count = next_cell;
    accumulator_.LastColumn = -1;
    column_ = 0;
    return field_start;
  }
  if (batch > 0) {
    // Hand out the finished records; the next parse starts afresh at the
    // first unfinished one.
    accumulator_.Count = record_ends[batch - 1];
    accumulator_.LastColumn = -1;
    column_ = 0;
    primed_ = false;
    return record_starts[batch];
  }
  accumulator_.Count = next_cell;
  column_ = next_cell - record_first;
  accumulator_.LastColumn = column_ - 1;
  final_field_start_ = field_start;
  return stop;
}

void CsvRowEnumerator::FinalRecord() {
  const uint8_t* buf = cursor_.Buffer.data();
  int32_t start = final_field_start_;
  int32_t end = cursor_.End;
  int32_t offset = start;
  int32_t length = end - start;
  uint8_t source = cell_model::kTextInSource;
  if (length > 0 && buf[start] == quote_) {
    if (scanner_.EscapedMask != 0) {
      offset = CollapseQuotes(start + 1, end - 1);
      length = accumulator_.TextLength - offset;
      source = cell_model::kTextInRow;
    } else {
      offset = start + 1;
      length -= 2;
    }
  }
  cell_model::CellDesc cell;
  StoreCell(cell, column_, offset, length, source);
  accumulator_.AppendCell(cell);
  ++column_;
  record_ends_[0] = accumulator_.Count;
  record_starts_[0] = cursor_.Position;
  batch_count_ = 1;
  cursor_.Position = end;
}

CsvRowEnumerator::Outcome CsvRowEnumerator::SlowRecord() {
  const uint8_t* buf = cursor_.Buffer.data();
  const int32_t e = cursor_.End;
  const bool at_end = cursor_.EndOfStream;
  const uint8_t stops[3] = {delimiter_, kCr, kLf};
  int32_t p = cursor_.Position;
  for (;;) {
    // A field's content stays a run of the window until a second, separate
    // run joins it; then it moves to the row text.
    int32_t start = p;
    int32_t length = 0;
    int32_t text_offset = -1;
    auto append = [&](int32_t from, int32_t to) {
      if (to <= from) return;
      if (text_offset < 0) {
        if (length == 0) {
          start = from;
          length = to - from;
          return;
        }
        if (from == start + length) {
          length += to - from;
          return;
        }
        text_offset = accumulator_.AppendText({buf + start, static_cast<size_t>(length)});
      }
      accumulator_.AppendText({buf + from, static_cast<size_t>(to - from)});
    };
    if (p < e && buf[p] == quote_) {
      ++p;
      for (;;) {
        size_t found = ByteSearch::IndexOf(std::span<const uint8_t>(buf + p, static_cast<size_t>(e - p)), quote_);
        if (found == kNotFound) {
          if (!at_end) return Outcome::NeedMore;
          append(p, e);
          p = e;
          break;
        }
        int32_t q = p + static_cast<int32_t>(found);
        if (q + 1 >= e && !at_end) return Outcome::NeedMore;
        append(p, q);
        if (q + 1 < e && buf[q + 1] == quote_) {
          if (text_offset < 0) {
            text_offset = accumulator_.AppendText({buf + start, static_cast<size_t>(length)});
          }
          accumulator_.AppendByte(quote_);
          p = q + 2;
          continue;
        }
        p = q + 1;
        break;
      }
    }
    size_t found = ByteSearch::IndexOfAny(std::span<const uint8_t>(buf + p, static_cast<size_t>(e - p)),
                                          std::span<const uint8_t>(stops, 3));
    bool record_ends = true;
    int32_t next = e;
    if (found == kNotFound) {
      if (!at_end) return Outcome::NeedMore;
      append(p, e);
    } else {
      int32_t r = p + static_cast<int32_t>(found);
      uint8_t c = buf[r];
      if (c == kCr && r + 1 >= e && !at_end) return Outcome::NeedMore;
      append(p, r);
      next = r + 1;
      if (c == delimiter_) {
        record_ends = false;
      } else if (c == kCr && r + 1 < e && buf[r + 1] == kLf) {
        next = r + 2;
      }
    }
    cell_model::CellDesc cell;
    cell.Column = column_++;
    if (text_offset >= 0) {
      cell.TextSource = cell_model::kTextInRow;
      cell.TextOffset = text_offset;
      cell.TextLength = accumulator_.TextLength - text_offset;
    } else {
      cell.TextSource = cell_model::kTextInSource;
      cell.TextOffset = start;
      cell.TextLength = length;
    }
    cell.Kind = cell.TextLength != 0 ? cell_model::kCellString : cell_model::kCellEmpty;
    accumulator_.AppendCell(cell);
    p = next;
    if (record_ends) break;
  }
  cursor_.Position = p;
  return Outcome::Ready;
}

}  // namespace tabrix::core::reader::csv
