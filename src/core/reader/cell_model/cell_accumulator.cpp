/*
 * Builds one row at a time as a text byte buffer plus an array of CellDesc pointing into it. Cells
 * arriving in ascending column order are appended at the end. A repeated or lower column switches
 * to AppendOutOfOrder, which indexes cells by column so a repeat replaces its earlier cell in
 * place; OrderColumns sorts later. Replaced cells leave dead text that CompactText reclaims once
 * it outweighs the live text. Both arrays grow through LimitGuards against MaxBytes.
 */
#include "core/reader/cell_model/cell_accumulator.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/cells/limit_guards.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::cell_model {

namespace {

// Maps a BIFF error code to its display text; any code not listed becomes "#ERR".
std::string_view ErrorText(uint8_t code) noexcept {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case kErrorValue: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case kErrorNum: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR";
  }
}

}  // namespace

CellAccumulator::CellAccumulator(int32_t max_bytes, std::string limit_name)
    : LimitName(std::move(limit_name)),
      Text(kInitialTextBytes),
      Cells(kInitialCells),
      MaxBytes(max_bytes) {}

int32_t CellAccumulator::AppendText(std::span<const uint8_t> bytes) {
  int32_t offset = TextLength;
  // Summed in 64 bits, so a length near the int32 limit cannot wrap before GrowText checks it
  // against the limit.
  int64_t needed = static_cast<int64_t>(TextLength) + static_cast<int64_t>(bytes.size());
  if (static_cast<uint64_t>(needed) > Text.size()) GrowText(needed);
  if (!bytes.empty()) std::memcpy(Text.data() + TextLength, bytes.data(), bytes.size());
  TextLength = static_cast<int32_t>(needed);
  return offset;
}

int32_t CellAccumulator::AppendErrorText(uint8_t code) {
  std::string_view text = ErrorText(code);
  // The offset is not needed, because callers take TextOffset from TextLength before this call.
  AppendText({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return static_cast<int32_t>(text.size());
}

void CellAccumulator::AddBool(int32_t column, int32_t style, bool value) {
  CellDesc cell;
  cell.Column = column;
  // TextOffset is taken before appending, so it is where the '1' or '0' lands.
  cell.TextOffset = TextLength;
  cell.Style = style;
  AppendByte(value ? '1' : '0');
  cell.TextLength = 1;
  cell.Kind = kCellBoolean;
  AppendCell(cell);
}

void CellAccumulator::AddError(int32_t column, int32_t style, uint8_t code) {
  CellDesc cell;
  cell.Column = column;
  cell.TextOffset = TextLength;
  cell.Style = style;
  cell.TextLength = AppendErrorText(code);
  cell.Kind = kCellError;
  AppendCell(cell);
}

void CellAccumulator::GrowText(int64_t minimum_length) {
  // Passes the current size, the needed size and an element size of 1 byte. Grow is then told how
  // many bytes are in use.
  int32_t length = cells::LimitGuards::CheckArrayLength(MaxBytes, LimitName,
                                                  static_cast<int64_t>(Text.size()),
                                                  minimum_length, 1);
  Text.Grow(static_cast<size_t>(length), static_cast<size_t>(TextLength));
}

void CellAccumulator::GrowCells() {
  int32_t length = cells::LimitGuards::CheckArrayLength(
      MaxBytes, LimitName, static_cast<int64_t>(Cells.size()), static_cast<int64_t>(Count) + 1,
      static_cast<int32_t>(sizeof(CellDesc)));
  Cells.Grow(static_cast<size_t>(length), static_cast<size_t>(Count));
}

void CellAccumulator::EnsureCellCapacity(int32_t hint) {
  // With MaxBytes 3200, a hint is capped at 100 descriptors. A non-positive hint, or one the array
  // already covers, does nothing.
  if (MaxBytes > 0) hint = std::min(hint, MaxBytes / static_cast<int32_t>(sizeof(CellDesc)));
  if (hint <= 0 || Cells.size() >= static_cast<size_t>(hint)) return;
  Cells.Grow(static_cast<size_t>(hint), static_cast<size_t>(Count));
}

void CellAccumulator::AppendOutOfOrder(const CellDesc& cell) {
  CellDesc* cells = Cells.data();
  if (InOrder) {
    // Rewriting the last cell keeps the columns ascending.
    if (cell.Column == LastColumn) {
      CellDesc& last = cells[Count - 1];
      // Only row text counts as dead; text in shared strings or the source window does not belong
      // to this buffer.
      if (last.TextSource == kTextInRow) dead_text_ += last.TextLength;
      last = cell;
      if (dead_text_ > 0) MaybeCompactText();
      return;
    }
    // Allocated once per accumulator at the column limit and reused. Stale entries are harmless
    // because each lookup checks the cell at the slot.
    if (column_slots_.empty()) column_slots_.assign(static_cast<size_t>(cells::LimitGuards::kMaxColumns), 0);
    // The cells so far ascend strictly, so each column is there once.
    for (int32_t i = 0; i < Count; ++i) column_slots_[static_cast<size_t>(cells[i].Column)] = i;
    InOrder = false;
  }
  LastColumn = cell.Column;
  int32_t& slot = column_slots_[static_cast<size_t>(cell.Column)];
  // A slot past Count, or at a cell of another column, is stale from an earlier row, so the column
  // is new.
  if (slot < Count && cells[slot].Column == cell.Column) {
    CellDesc& replaced = cells[slot];
    if (replaced.TextSource == kTextInRow) dead_text_ += replaced.TextLength;
    replaced = cell;
    if (dead_text_ > 0) MaybeCompactText();
    return;
  }
  if (static_cast<size_t>(Count) == Cells.size()) GrowCells();
  slot = Count;
  Cells[static_cast<size_t>(Count++)] = cell;
}

void CellAccumulator::MaybeCompactText() {
  // Once the dead bytes outweigh the live ones (and a floor that keeps the
  // walk over the cells rare), so the row text stays within twice its live
  // size and each byte is moved a bounded number of times.
  const int64_t live = TextLength - dead_text_;
  // With 5000 live bytes and 6000 dead, compaction runs. With 3000 dead it waits, and below 4096
  // dead it never runs.
  if (dead_text_ < kInitialTextBytes || dead_text_ <= live) return;
  CompactText();
}

void CellAccumulator::CompactText() {
  CellDesc* cells = Cells.data();
  text_order_.clear();
  for (int32_t i = 0; i < Count; ++i) {
    if (cells[i].TextSource != kTextInRow) continue;
    if (cells[i].TextLength > 0) {
      text_order_.push_back(i);
    } else {
      // Nothing to move, but its offset may lie past the text that is left.
      cells[i].TextOffset = 0;
    }
  }
  // Cells may point at the same or overlapping text, so sorting by offset lets texts slide down in
  // one pass, merging overlaps into runs.
  std::sort(text_order_.begin(), text_order_.end(),
            [cells](int32_t a, int32_t b) { return cells[a].TextOffset < cells[b].TextOffset; });
  // Texts move down in offset order; ones that overlap move as one run.
  uint8_t* text = Text.data();
  int64_t write = 0, run_from = 0, run_end = 0, run_to = 0;
  for (int32_t i : text_order_) {
    CellDesc& cell = cells[i];
    const int64_t from = cell.TextOffset;
    const int64_t end = from + cell.TextLength;
    // A text starting at or past the current run's end opens a new run, placed at write.
    if (from >= run_end) {
      run_from = run_end = from;
      run_to = write;
    }
    // Only the bytes beyond run_end still need copying. memmove is used because source and
    // destination can overlap.
    if (end > run_end) {
      std::memmove(text + run_to + (run_end - run_from), text + run_end, static_cast<size_t>(end - run_end));
      run_end = end;
      write = run_to + (run_end - run_from);
    }
    // Dead bytes 0..9, cell A at 10 with length 5, cell B at 12 with length 6. A opens a run
    // mapped to 0 and copies 10..15 to 0. B extends it, copying 15..18 to 5..8, and gets offset 2;
    // TextLength becomes 8.
    cell.TextOffset = static_cast<int32_t>(run_to + (from - run_from));
  }
  TextLength = static_cast<int32_t>(write);
  dead_text_ = 0;
}

void CellAccumulator::SortColumns() {
  if (Count > 1) {
    CellDesc* cells = Cells.data();
    // AppendCell keeps each column once, so the order among equals does not
    // matter; the pass after it only guards descriptors written past it.
    std::sort(cells, cells + Count, [](const CellDesc& a, const CellDesc& b) { return a.Column < b.Column; });
    int32_t kept = 0;
    for (int32_t i = 0; i < Count; ++i) {
      if (i + 1 < Count && cells[i + 1].Column == cells[i].Column) continue;
      cells[kept++] = cells[i];
    }
    Count = kept;
    // Count is at least 1 here, because it was over 1 and one cell per column survives.
    LastColumn = cells[Count - 1].Column;
  }
  InOrder = true;
}

// Swapping with empty vectors releases their memory, which clear would not.
void CellAccumulator::Dispose() noexcept {
  Text.Reset();
  Cells.Reset();
  std::vector<int32_t>().swap(column_slots_);
  std::vector<int32_t>().swap(text_order_);
}

}  // namespace tabrix::core::reader::cell_model
