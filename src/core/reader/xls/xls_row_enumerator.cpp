#include "core/reader/xls/xls_row_enumerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/formats/biff8_records.h"
#include "core/formats/rk_number.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/reader/reader_support.h"

namespace tabrix::core::reader::xls {

namespace biff = formats::biff8;

namespace {

constexpr std::string_view kTypeName = "XlsWorkbook.Enumerator";

constexpr bool IsCellRecord(uint16_t type) noexcept {
  switch (type) {
    case biff::kNumber:
    case biff::kRk:
    case biff::kMulRk:
    case biff::kLabelSst:
    case biff::kLabel:
    case biff::kBoolErr:
    case biff::kFormula:
    case biff::kFormulaBiff4:
    case biff::kBlank:
    case biff::kMulBlank:
      return true;
    default:
      return false;
  }
}

// The cell record types (all below 0x0500) as one bit per type, for the
// walk that checks the row order: one load in place of a chain of compares.
constexpr uint16_t kCellTypeLimit = 0x0500;
constexpr std::array<uint64_t, kCellTypeLimit / 64> kCellTypeBits = [] {
  std::array<uint64_t, kCellTypeLimit / 64> bits{};
  for (uint16_t type = 0; type < kCellTypeLimit; ++type) {
    if (IsCellRecord(type)) bits[type >> 6] |= uint64_t{1} << (type & 63);
  }
  return bits;
}();

bool IsCellType(uint16_t type) noexcept {
  return type < kCellTypeLimit && ((kCellTypeBits[type >> 6] >> (type & 63)) & 1) != 0;
}

size_t MinimumBody(uint16_t type) noexcept {
  switch (type) {
    case biff::kNumber:
      return 14;
    case biff::kRk:
    case biff::kMulRk:
    case biff::kLabelSst:
      return 10;
    case biff::kLabel:
      return 9;
    case biff::kBoolErr:
      return 8;
    case biff::kFormula:
      return 20;
    default:
      return 2;
  }
}

// Rows of a BIFF8 sheet are u16.
constexpr size_t kSheetRows = 65536;

// Gathered bytes below which no replaced cell is looked for.
constexpr size_t kFirstDropBytes = size_t{4} << 20;
constexpr size_t kMaxGatheredCells = std::numeric_limits<uint32_t>::max();

}  // namespace

XlsWorkbook::Enumerator::Enumerator(std::shared_ptr<const XlsWorkbook> workbook, int64_t bof_offset,
                                    std::atomic<int8_t>* row_order, ReaderLease lease)
    : workbook_(std::move(workbook)),
      lease_(std::move(lease)),
      cursor_(*workbook_->state_->Stream),
      accumulator_(workbook_->options_.MaxCellBytes, "MaxCellBytes"),
      date_styles_(workbook_->DateStyles()),
      shared_offsets_(workbook_->SharedStringOffsets()),
      row_order_(row_order) {
  if (workbook_->options_.InternStrings) intern_cache_ = std::make_unique<cell_model::Utf8StringCache>();
  // A sheet offset that misses its BOF would read whatever lies there as rows.
  cursor_.SetPosition(bof_offset);
  uint16_t type;
  std::span<const uint8_t> body;
  if (!cursor_.TryReadRecord(type, body) || type != biff::kBof) {
    throw NotSupportedException("Only BIFF8 worksheet streams are supported.");
  }
  CheckBof(body);
}

void XlsWorkbook::Enumerator::CheckBof(std::span<const uint8_t> body) {
  if (body.size() < 4 || le::U16(body.data()) != biff::kBiff8Version ||
      le::U16(body.data() + 2) != biff::kBofWorksheet) {
    throw NotSupportedException("Only BIFF8 worksheet streams are supported.");
  }
}

cell_model::Row XlsWorkbook::Enumerator::CurrentRow() const {
  cell_model::Row row;
  if (disposed_) return row;
  if (!shared_string_cache_) shared_string_cache_ = workbook_->GetSharedStringCache();
  row.SharedStringCache = shared_string_cache_.get();
  row.InternCache = intern_cache_.get();
  row.Cells = accumulator_.UsedCells();
  row.RowText = accumulator_.UsedText();
  row.SharedStrings = workbook_->SharedStringBlob();
  return row;
}

bool XlsWorkbook::Enumerator::MoveNext() {
  if (disposed_) throw ObjectDisposedException(std::string(kTypeName));
  if (deferred_failure_) std::rethrow_exception(std::exchange(deferred_failure_, nullptr));
  if (!order_checked_) {
    order_checked_ = true;
    // Known from an earlier cursor of the workbook, or walked for now.
    int8_t order = row_order_->load(std::memory_order_relaxed);
    if (order == 0) {
      order = CellRecordsInRowOrder();
      if (order != 0) row_order_->store(order, std::memory_order_relaxed);
    }
    if (order == 2) Gather();
  }
  if (gathered_mode_) return NextGatheredRow();
  for (;;) {
    accumulator_.Reset();
    current_row_ = -1;
    empty_row_pending_ = false;
    if (end_of_sheet_) {
      // Each row announced after the last cell row is one more empty row.
      if (head_ == row_queue_.size()) return false;
      ++head_;
      return true;
    }
    uint16_t type;
    std::span<const uint8_t> body;
    for (;;) {
      const int64_t start = cursor_.Position();
      bool read = false;
      try {
        read = cursor_.TryReadRecord(type, body);
        if (read && type == biff::kBof) {
          HandleInnerBof(body);
          continue;
        }
      } catch (...) {
        // What failed is no part of the current row: that row is handed
        // out first, whole, and the failure comes with the next call.
        if (current_row_ < 0) throw;
        deferred_failure_ = std::current_exception();
        break;
      }
      if (!read) {
        end_of_sheet_ = true;
        break;
      }
      if (!HandleRecord(start, type, body)) break;
    }
    accumulator_.OrderColumns();
    if (current_row_ >= 0 || empty_row_pending_) return true;
  }
}

int8_t XlsWorkbook::Enumerator::CellRecordsInRowOrder() {
  constexpr int8_t kFailed = 0, kInOrder = 1, kOutOfOrder = 2;
  const int64_t start = cursor_.Position();
  int32_t last = -1;
  // False once a cell record goes back to an earlier row.
  auto in_order = [&last](uint16_t type, const uint8_t* body, size_t size) {
    if (size < 2 || !IsCellType(type)) return true;
    const int32_t row = le::U16(body);
    if (row < last) return false;
    last = row;
    return true;
  };
  int8_t result = kInOrder;
  try {
    for (int64_t position = start; result == kInOrder;) {
      // Records that lie whole in place are walked there, which keeps this
      // pass a small part of reading the rows.
      const std::span<const uint8_t> bytes = cursor_.BytesInPlace(position);
      const uint8_t* const base = bytes.data();
      size_t at = 0;
      while (at + 4 <= bytes.size()) {
        const uint16_t type = le::U16(base + at);
        const size_t next = at + 4 + le::U16(base + at + 2);
        if (next > bytes.size() || type == biff::kBof || type == biff::kEof) break;
        if (!in_order(type, base + at + 4, next - at - 4)) {
          result = kOutOfOrder;
          break;
        }
        at = next;
      }
      if (result != kInOrder) break;
      // A BOF or EOF, or a record that runs past what lies in place, goes
      // through the cursor.
      cursor_.SetPosition(position + static_cast<int64_t>(at));
      uint16_t type;
      std::span<const uint8_t> body;
      if (!cursor_.TryReadRecord(type, body) || type == biff::kEof) break;
      if (type == biff::kBof) {
        HandleInnerBof(body);
      } else if (!in_order(type, body.data(), body.size())) {
        result = kOutOfOrder;
      }
      position = cursor_.Position();
    }
  } catch (const Exception&) {
    // The rows meet the same failure where they reach it.
    result = result == kOutOfOrder ? kOutOfOrder : kFailed;
  }
  cursor_.SetPosition(start);
  return result;
}

void XlsWorkbook::Enumerator::Gather() {
  gathered_mode_ = true;
  row_exists_.assign(kSheetRows, 0);
  row_last_column_.assign(kSheetRows, -1);
  try {
    uint16_t type;
    std::span<const uint8_t> body;
    while (cursor_.TryReadRecord(type, body)) {
      if (type == biff::kBof) {
        HandleInnerBof(body);
        continue;
      }
      if (type == biff::kEof) break;
      if (body.size() < 2) continue;
      if (type == biff::kFormulaBiff4) type = biff::kFormula;
      const int32_t row = le::U16(body.data());
      if (type != biff::kRow && !IsCellRecord(type)) continue;
      row_exists_[static_cast<size_t>(row)] = 1;
      if (type == biff::kRow || type == biff::kBlank || type == biff::kMulBlank || body.size() < MinimumBody(type)) {
        continue;
      }
      // Decoded as a row of its own, then kept with its text.
      accumulator_.Reset();
      AddCells(type, body);
      // Cells are indexed by 32 bits while ordered by row.
      if (gathered_.size() + static_cast<size_t>(accumulator_.Count) > kMaxGatheredCells) {
        throw ExcelLimitExceededException("GatheredCells", static_cast<int64_t>(kMaxGatheredCells),
                                          static_cast<int64_t>(gathered_.size()) + accumulator_.Count);
      }
      int16_t& last_column = row_last_column_[static_cast<size_t>(row)];
      for (const cell_model::CellDesc& decoded : accumulator_.UsedCells()) {
        GatheredCell& kept = gathered_.emplace_back(GatheredCell{decoded, row});
        size_t bytes = sizeof(GatheredCell);
        if (decoded.TextSource == cell_model::kTextInRow) {
          kept.SetTextOffset(gathered_text_.size());
          const uint8_t* text = accumulator_.Text.data() + decoded.TextOffset;
          gathered_text_.insert(gathered_text_.end(), text, text + decoded.TextLength);
          bytes += static_cast<size_t>(decoded.TextLength);
        }
        // A column past the row's last one is a new cell; any other may
        // replace one.
        if (decoded.Column > last_column) {
          last_column = static_cast<int16_t>(decoded.Column);
        } else {
          maybe_replaced_bytes_ += bytes;
        }
      }
      // A file that writes its cells many times is held near its distinct
      // cells: a drop walks everything gathered once as many bytes may have
      // been replaced since the last one, so it costs a bounded share of the
      // reading, and a sheet whose rows each go left to right never drops.
      if (maybe_replaced_bytes_ >= std::max(kFirstDropBytes, live_after_drop_)) DropReplacedGathered();
    }
  } catch (...) {
    gather_failure_ = std::current_exception();
  }
  accumulator_.Reset();
  std::vector<int16_t>().swap(row_last_column_);
  if (maybe_replaced_bytes_ > 0) DropReplacedGathered();
  IndexGatheredByRow();
}

void XlsWorkbook::Enumerator::IndexGatheredByRow() {
  // A stable counting sort by row: cells of one row keep their record order.
  row_start_.assign(kSheetRows + 1, 0);
  for (const GatheredCell& g : gathered_) ++row_start_[static_cast<size_t>(g.Row) + 1];
  for (size_t r = 0; r < kSheetRows; ++r) row_start_[r + 1] += row_start_[r];
  by_row_.resize(gathered_.size());
  std::vector<uint32_t> next(row_start_.begin(), row_start_.end() - 1);
  for (size_t i = 0; i < gathered_.size(); ++i) {
    by_row_[next[static_cast<size_t>(gathered_[i].Row)]++] = static_cast<uint32_t>(i);
  }
}

void XlsWorkbook::Enumerator::DropReplacedGathered() {
  IndexGatheredByRow();
  // Per row, the last record for each column wins; the others are marked.
  std::vector<uint32_t> last(static_cast<size_t>(cells::LimitGuards::kMaxColumns));
  for (size_t r = 0; r < kSheetRows; ++r) {
    const uint32_t begin = row_start_[r], end = row_start_[r + 1];
    if (end - begin < 2) continue;
    for (uint32_t k = begin; k < end; ++k) last[static_cast<size_t>(gathered_[by_row_[k]].Cell.Column)] = by_row_[k];
    for (uint32_t k = begin; k < end; ++k) {
      GatheredCell& g = gathered_[by_row_[k]];
      if (last[static_cast<size_t>(g.Cell.Column)] != by_row_[k]) g.Row = -1;
    }
  }
  // Texts lie in record order, so the kept ones move down in place.
  size_t kept = 0;
  uint64_t text_kept = 0;
  for (size_t i = 0; i < gathered_.size(); ++i) {
    GatheredCell g = gathered_[i];
    if (g.Row < 0) continue;
    if (g.Cell.TextSource == cell_model::kTextInRow) {
      const uint64_t from = g.TextOffset();
      if (from != text_kept && g.Cell.TextLength > 0) {
        std::memmove(gathered_text_.data() + text_kept, gathered_text_.data() + from,
                     static_cast<size_t>(g.Cell.TextLength));
      }
      g.SetTextOffset(text_kept);
      text_kept += static_cast<uint64_t>(g.Cell.TextLength);
    }
    gathered_[kept++] = g;
  }
  gathered_.resize(kept);
  gathered_text_.resize(static_cast<size_t>(text_kept));
  maybe_replaced_bytes_ = 0;
  live_after_drop_ = kept * sizeof(GatheredCell) + gathered_text_.size();
}

bool XlsWorkbook::Enumerator::NextGatheredRow() {
  accumulator_.Reset();
  while (static_cast<size_t>(next_row_) < kSheetRows && row_exists_[static_cast<size_t>(next_row_)] == 0) ++next_row_;
  if (static_cast<size_t>(next_row_) == kSheetRows) {
    if (gather_failure_) std::rethrow_exception(std::exchange(gather_failure_, nullptr));
    return false;
  }
  const size_t row = static_cast<size_t>(next_row_++);
  for (uint32_t i = row_start_[row]; i < row_start_[row + 1]; ++i) {
    const GatheredCell& g = gathered_[by_row_[i]];
    cell_model::CellDesc cell = g.Cell;
    if (cell.TextSource == cell_model::kTextInRow) {
      cell.TextOffset = accumulator_.AppendText(std::span<const uint8_t>(
          gathered_text_.data() + g.TextOffset(), static_cast<size_t>(cell.TextLength)));
    }
    accumulator_.AppendCell(cell);
  }
  accumulator_.OrderColumns();
  return true;
}

void XlsWorkbook::Enumerator::HandleInnerBof(std::span<const uint8_t> body) {
  if (body.size() < 4 || le::U16(body.data()) != biff::kBiff8Version || le::U16(body.data() + 2) != biff::kBofChart) {
    CheckBof(body);
    return;
  }
  // The chart's records, and any substream nested in them, hold no cells of
  // this sheet. Records that run out end the sheet as they would anywhere.
  uint16_t type;
  std::span<const uint8_t> inner;
  for (int64_t depth = 1; depth > 0 && cursor_.TryReadRecord(type, inner);) {
    if (type == biff::kBof) {
      ++depth;
    } else if (type == biff::kEof) {
      --depth;
    }
  }
}

bool XlsWorkbook::Enumerator::HandleRecord(int64_t start, uint16_t type, std::span<const uint8_t> body) {
  if (type == biff::kEof) {
    end_of_sheet_ = true;
    return false;
  }
  if (body.size() < 2) return true;
  if (type == biff::kFormulaBiff4) type = biff::kFormula;
  const int32_t row = le::U16(body.data());
  if (type == biff::kRow) {
    if (row > highest_row_) {
      highest_row_ = row;
      if (head_ == row_queue_.size()) {
        row_queue_.clear();
        head_ = 0;
      }
      row_queue_.push_back(row);
    }
    return true;
  }
  if (!IsCellRecord(type)) return true;
  if (!CheckRow(row, start)) return false;
  if (type == biff::kBlank || type == biff::kMulBlank || body.size() < MinimumBody(type)) return true;
  AddCells(type, body);
  return true;
}

bool XlsWorkbook::Enumerator::CheckRow(int32_t row, int64_t start) {
  if (current_row_ < 0) {
    if (head_ < row_queue_.size() && row_queue_[head_] <= row) {
      const int32_t announced = row_queue_[head_++];
      if (announced < row) {
        // The announced row had no cells: hand it out empty first.
        cursor_.SetPosition(start);
        empty_row_pending_ = true;
        return false;
      }
    }
    current_row_ = row;
    if (row > highest_row_) highest_row_ = row;
    return true;
  }
  if (row != current_row_) {
    cursor_.SetPosition(start);
    return false;
  }
  return true;
}

uint8_t XlsWorkbook::Enumerator::NumberKind(int32_t ixfe) const noexcept {
  return static_cast<size_t>(ixfe) < date_styles_.size() && date_styles_[static_cast<size_t>(ixfe)] ? cell_model::kCellDate
                                                                                                   : cell_model::kCellNumber;
}

void XlsWorkbook::Enumerator::AddNumber(int32_t column, int32_t ixfe, double value) {
  // A NaN or an infinity has no decimal text: it shows as the error it is.
  if (!std::isfinite(value)) [[unlikely]] {
    accumulator_.AddError(column, ixfe, cell_model::kErrorNum);
    return;
  }
  cell_model::CellDesc cell;
  cell.Number = value;
  cell.HasNumber = true;
  cell.Column = column;
  cell.Style = ixfe;
  cell.TextOffset = accumulator_.TextLength;
  cell.Kind = NumberKind(ixfe);
  accumulator_.AppendCell(cell);
}

void XlsWorkbook::Enumerator::AddText(int32_t column, int32_t ixfe, int32_t offset) {
  cell_model::CellDesc cell;
  cell.Column = column;
  cell.Style = ixfe;
  cell.TextOffset = offset;
  cell.TextLength = accumulator_.TextLength - offset;
  cell.Kind = cell_model::kCellString;
  accumulator_.AppendCell(cell);
}

void XlsWorkbook::Enumerator::AddCells(uint16_t type, std::span<const uint8_t> body) {
  const uint8_t* p = body.data();
  const int32_t column = le::U16(p + 2);
  const int32_t ixfe = le::U16(p + 4);
  switch (type) {
    case biff::kNumber:
      AddNumber(column, ixfe, le::F64(p + 6));
      break;
    case biff::kRk:
      AddNumber(column, ixfe, formats::rk::Decode(le::U32(p + 6)));
      break;
    case biff::kMulRk: {
      // Entries of (ixfe, RK) from offset 4; the last 2 bytes hold colLast.
      int32_t col = column;
      for (size_t at = 4; at + 6 <= body.size() - 2; at += 6, ++col) {
        AddNumber(col, le::U16(p + at), formats::rk::Decode(le::U32(p + at + 2)));
      }
      break;
    }
    case biff::kLabelSst: {
      const uint32_t isst = le::U32(p + 6);
      const int32_t index = isst < static_cast<uint32_t>(shared_offsets_.size()) ? static_cast<int32_t>(isst) : -1;
      const SharedStringSpan span = ReaderSupport::GetSpan(shared_offsets_, index);
      if (span.Index < 0) ReaderSupport::ThrowSharedStringIndex(text::Decimal(isst), shared_offsets_);
      cell_model::CellDesc cell;
      cell.Column = column;
      cell.Style = ixfe;
      cell.TextOffset = span.Start;
      cell.TextLength = span.Length;
      cell.SharedStringIndex = span.Index;
      cell.Kind = cell_model::kCellString;
      cell.TextSource = cell_model::kTextInSharedStrings;
      accumulator_.AppendCell(cell);
      break;
    }
    case biff::kLabel: {
      const int32_t offset = accumulator_.TextLength;
      AppendUnicodeString(body.subspan(9), le::U16(p + 6), p[8]);
      AddText(column, ixfe, offset);
      break;
    }
    case biff::kBoolErr:
      if (p[7] == 0) {
        accumulator_.AddBool(column, ixfe, p[6] != 0);
      } else {
        accumulator_.AddError(column, ixfe, p[6]);
      }
      break;
    case biff::kFormula:
      AddFormula(body);
      break;
    default:
      break;
  }
}

void XlsWorkbook::Enumerator::AddFormula(std::span<const uint8_t> body) {
  const uint8_t* p = body.data();
  const int32_t column = le::U16(p + 2);
  const int32_t ixfe = le::U16(p + 4);
  if (p[12] != 0xFF || p[13] != 0xFF) {
    AddNumber(column, ixfe, le::F64(p + 6));
    return;
  }
  const uint8_t result_type = p[6];
  const uint8_t value = p[8];
  switch (result_type) {
    case 0: {
      // The body goes stale with the next read: everything needed is copied.
      uint16_t type;
      std::span<const uint8_t> next;
      const int32_t peeked = cursor_.PeekType();
      if (peeked == biff::kArray || peeked == biff::kTable || peeked == biff::kShrFmla) {
        cursor_.TryReadRecord(type, next);
      }
      if (cursor_.PeekType() != biff::kString) return;
      const int64_t start = cursor_.Position();
      if (!cursor_.TryReadRecord(type, next)) return;
      if (next.size() < 3) {
        cursor_.SetPosition(start);
        return;
      }
      const int32_t offset = accumulator_.TextLength;
      AppendUnicodeString(next.subspan(3), le::U16(next.data()), next[2]);
      AddText(column, ixfe, offset);
      break;
    }
    case 1:
      accumulator_.AddBool(column, ixfe, value != 0);
      break;
    case 2:
      accumulator_.AddError(column, ixfe, value);
      break;
    default:
      // 3 is an empty string: no cell, like any result type not known.
      break;
  }
}

void XlsWorkbook::Enumerator::AppendUnicodeString(std::span<const uint8_t> chars, int32_t cch, uint8_t flags) {
  // A high surrogate that ends a record's characters was written as U+FFFD;
  // when the next record's characters start with its low half, the two are
  // one character after all.
  uint32_t trailing_high = 0;
  auto append = [&](std::span<const uint8_t> source, int32_t wanted, uint8_t option) {
    const bool wide = (option & 1) != 0;
    const int32_t n =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(wanted), source.size() / (wide ? 2 : 1)));
    const int64_t room = static_cast<int64_t>(accumulator_.TextLength) + 3 * static_cast<int64_t>(wanted) + 1;
    if (static_cast<uint64_t>(room) > accumulator_.Text.size()) accumulator_.GrowText(room);
    int32_t paired = 0;
    if (trailing_high != 0 && wide && n > 0) {
      const uint32_t low = le::U16(source.data());
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The replacement's 3 bytes give way to the pair's 4.
        accumulator_.TextLength -= 3;
        uint8_t* at = accumulator_.Text.data() + accumulator_.TextLength;
        accumulator_.TextLength += static_cast<int32_t>(
            utf8::PutScalar(at, 0x10000 + ((trailing_high - 0xD800) << 10) + (low - 0xDC00)) - at);
        paired = 1;
      }
    }
    accumulator_.TextLength += TranscodeToUtf8(source.subspan(2 * static_cast<size_t>(paired)), n - paired, option,
                                               accumulator_.Text.data() + accumulator_.TextLength);
    const uint32_t last = wide && n > paired ? le::U16(source.data() + 2 * static_cast<size_t>(n - 1)) : 0;
    trailing_high = last >= 0xD800 && last <= 0xDBFF ? last : 0;
    return n;
  };
  int32_t done = append(chars, cch, flags);
  uint16_t type;
  std::span<const uint8_t> next;
  while (done < cch && cursor_.PeekType() == biff::kContinue) {
    const int64_t start = cursor_.Position();
    if (!cursor_.TryReadRecord(type, next)) return;
    if (next.empty()) {
      cursor_.SetPosition(start);
      return;
    }
    done += append(next.subspan(1), cch - done, next[0]);
  }
}

void XlsWorkbook::Enumerator::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  cursor_.Dispose();
  accumulator_.Dispose();
  intern_cache_.reset();
  shared_string_cache_.reset();
  std::vector<GatheredCell>().swap(gathered_);
  std::vector<uint8_t>().swap(gathered_text_);
  std::vector<uint32_t>().swap(by_row_);
  lease_.Release();
}

}  // namespace tabrix::core::reader::xls
