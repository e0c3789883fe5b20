/*
 * Turns row writer calls into BIFF8 cell records in cells_ and records per-row extents (first cell
 * byte, column range) for the layout. Rows past the row limit go to a continuation sheet chained
 * through next_, created when needed under a name the workbook supplies. Between rows a large cell
 * buffer moves to a workbook-wide spill file at a range kept for this sheet, and WriteCells later
 * joins the spilled part and the in-memory tail. Numbers that encode as RK in adjacent columns
 * share one run record until another cell breaks the run.
 */
#include "core/writer/xls/xls_sheet_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cells/limit_guards.h"
#include "core/formats/rk_number.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/writer/sheet_guard.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xls/biff8_records.h"
#include "core/writer/xls/xls_shared_strings.h"
#include "core/writer/xls/xls_workbook_writer.h"

namespace tabrix::core::writer::xls {

XlsSheetWriter::XlsSheetWriter(XlsWorkbookWriter& workbook, std::string name, std::string base_name, bool date1904,
                               bool continuation)
    : workbook_(workbook),
      name_(std::move(name)),
      base_name_(std::move(base_name)),
      date1904_(date1904),
      continuation_(continuation) {}

void XlsSheetWriter::ThrowColumns() {
  throw InvalidOperationException("BIFF8 worksheets are limited to " + text::Decimal(kMaxColumns) + " columns.");
}

void XlsSheetWriter::SetColumnStyle(int32_t column_index, int32_t style_id) {
  SheetGuard::SetColumnStyle(column_styles_, state_, kTypeName, column_index, kMaxColumns, style_id,
                             workbook_.Styles().Count());
}

// COLINFO records are built before any row so the layout can copy them ahead of DIMENSIONS.
void XlsSheetWriter::Start() {
  for (size_t column = 0; column < column_styles_.size(); ++column) {
    // A negative entry means the column has no style set.
    if (column_styles_[column] < 0) continue;
    Biff8Records::WriteColInfo(colinfo_, static_cast<int32_t>(column), kColumnWidth,
                               kFirstCellXf + column_styles_[column]);
  }
  state_ = SheetState::RowsStarted;
  workbook_.OnSheetStarted(shared_from_this());
}

std::shared_ptr<IRowWriter> XlsSheetWriter::StartRow() {
  WriterValidation::CheckStartRow(state_, row_open_, kTypeName, XlsRowWriter::kTypeName);
  if (state_ == SheetState::NoRowStarted) Start();
  // Row indices stay below kMaxRows; the call that would reach the limit goes to the continuation,
  // which can chain again in turn.
  if (current_row_ + 1 >= kMaxRows) return Continuation().StartRow();
  // Between rows no record is open for patching, so the buffer can move out.
  if (cells_.Length() >= kSpillThreshold) Spill();
  ++current_row_;
  row_open_ = true;
  row_has_cells_ = false;
  // The row's first record starts at CellBytes(); EndRow stores it as the row's first cell.
  row_start_ = CellBytes();
  // One row writer is made per sheet and reset for each row.
  if (!row_writer_) row_writer_ = std::make_shared<XlsRowWriter>(*this, date1904_);
  row_writer_->Reset(current_row_);
  return row_writer_;
}

XlsSheetWriter& XlsSheetWriter::Continuation() {
  if (!next_) {
    // Retiring first means this sheet's buffered cells are either held or spilled before the next
    // sheet starts filling its own buffer.
    Retire();
    next_ = std::make_shared<XlsSheetWriter>(workbook_, workbook_.ContinuationName(base_name_), base_name_,
                                             date1904_, true);
    // The rows carry on where the column styles left them.
    next_->column_styles_ = column_styles_;
    next_->Start();
  }
  return *next_;
}

bool XlsSheetWriter::RowOpenInChain() const noexcept {
  for (const XlsSheetWriter* sheet = this; sheet != nullptr; sheet = sheet->next_.get()) {
    if (sheet->row_open_) return true;
  }
  return false;
}

void XlsSheetWriter::Spill() {
  const int64_t total = CellBytes();
  // The first spill takes the workbook's current spill end as its base; later spills write at base
  // + spilled_, so a sheet's spilled bytes stay contiguous.
  const int64_t base = spilled_ > 0 ? spill_base_ : workbook_.SpillEnd();
  // Every spilled byte belongs to the one Workbook stream, so neither this
  // sheet nor the file may pass the stream's limit.
  if (base + total > XlsWorkbookWriter::kMaxStreamBytes) {
    throw ExcelLimitExceededException("WorkbookStreamBytes", XlsWorkbookWriter::kMaxStreamBytes, base + total);
  }
  if (!spill_) spill_ = workbook_.SpillFile();
  // A failed write leaves the bytes in memory and spilled_ where it was, so
  // the caller sees the error and nothing is lost; a retry rewrites the range.
  spill_->WriteAt(base + spilled_, cells_.WrittenSpan());
  spill_base_ = base;
  spilled_ = total;
  cells_.SetLength(0);
  // Reports the new end of the spill range, base plus every byte this sheet has spilled.
  workbook_.OnSpilled(base + total);
}

void XlsSheetWriter::Retire() {
  // Nothing buffered means nothing to hold or spill.
  if (cells_.Length() == 0) return;
  // A sheet that spilled goes on in its own range; one that never did may
  // keep its bytes while stopped sheets hold little.
  if (spilled_ == 0 && workbook_.TryHold(cells_.Length())) return;
  Spill();
  // After spilling on retirement the buffer is released, since a retired sheet writes no more
  // cells.
  cells_.Dispose();
}

void XlsSheetWriter::WriteCells(Stream& stream, int64_t start, int64_t length, CellCursor& cursor) const {
  // Bytes below spilled_ come from the spill file through the cursor's cache, up to
  // kSpillReadChunk bytes at a time; the file is read again only when start leaves the cached
  // window.
  while (length > 0 && start < spilled_) {
    const int64_t cached_end = cursor.at + static_cast<int64_t>(cursor.data.size());
    if (start < cursor.at || start >= cached_end) {
      cursor.data.resize(static_cast<size_t>(std::min<int64_t>(kSpillReadChunk, spilled_ - start)));
      cursor.at = start;
      if (spill_->ReadAt(spill_base_ + start, cursor.data) != cursor.data.size()) {
        throw IOException("The temporary file holding the cell records came back short.");
      }
      // Loops back to copy from the chunk just read.
      continue;
    }
    const int64_t n = std::min({length, cached_end - start, spilled_ - start});
    stream.Write(std::span<const uint8_t>(cursor.data.data() + (start - cursor.at), static_cast<size_t>(n)));
    start += n;
    length -= n;
  }
  if (length > 0) {
    // What is left lies in memory, at start - spilled_ in the buffer.
    stream.Write(cells_.WrittenSpan().subspan(static_cast<size_t>(start - spilled_), static_cast<size_t>(length)));
  }
}

void XlsSheetWriter::EndRun() {
  if (run_cells_ == 0) return;
  // Finishes the run whose header sits at run_header_, using its first column and cell count.
  Biff8Records::EndRkRun(cells_, run_header_, run_first_column_, run_cells_);
  run_cells_ = 0;
}

void XlsSheetWriter::AfterCell(int32_t row, int32_t column) noexcept {
  // The row writer only moves right, so the first cell fixes the row's first column and the latest
  // cell is always its last.
  if (!row_has_cells_) {
    row_first_column_ = column;
    row_has_cells_ = true;
  }
  row_last_column_ = column;
  if (row > highest_row_) highest_row_ = row;
  if (column > highest_column_) highest_column_ = column;
}

void XlsSheetWriter::WriteText(int32_t row, int32_t column, std::string_view text) {
  CheckColumn(column);
  const Biff8Text measured = Biff8Text::Measure(text);
  if (measured.Chars > cells::LimitGuards::kMaxCellTextChars) {
    cells::LimitGuards::ThrowCellTextTooLong(measured.Chars, "value");
  }
  EndRun();
  const int32_t xf = kFirstCellXf + ColumnStyle(column);
  // Short texts go inline as LABEL records; longer ones go to the shared-string table and are
  // written by index.
  if (measured.Chars <= kMaxInlineChars) {
    Biff8Records::WriteLabel(cells_, row, column, xf, measured);
  } else {
    Biff8Records::WriteLabelSst(cells_, row, column, xf, workbook_.SharedStrings().Add(text));
  }
  AfterCell(row, column);
}

void XlsSheetWriter::WriteBoolean(int32_t row, int32_t column, bool value) {
  CheckColumn(column);
  EndRun();
  Biff8Records::WriteBoolErr(cells_, row, column, kFirstCellXf + ColumnStyle(column), value);
  AfterCell(row, column);
}

void XlsSheetWriter::WriteNumber(int32_t row, int32_t column, double value, int32_t style) {
  CheckColumn(column);
  if (!std::isfinite(value)) WriterValidation::ThrowNonFinite("value", value);
  const int32_t xf = kFirstCellXf + style;
  uint32_t rk;
  if (formats::rk::TryEncode(value, rk)) {
    // A run goes on only at the very next column: a run at columns 3 to 5 takes column 6, while a
    // value at 7 closes it and starts a new one.
    if (run_cells_ > 0 && column != run_first_column_ + run_cells_) EndRun();
    if (run_cells_ == 0) {
      run_header_ = Biff8Records::BeginRkRun(cells_, row, column);
      run_first_column_ = column;
    }
    Biff8Records::AppendRk(cells_, xf, rk);
    ++run_cells_;
  } else {
    // A number RK cannot encode ends any run and gets its own NUMBER record.
    EndRun();
    Biff8Records::WriteNumber(cells_, row, column, xf, value);
  }
  AfterCell(row, column);
}

void XlsSheetWriter::EndRow() {
  EndRun();
  // A row with no cells gets a BLANK at column 0, so each row has at least one record and a
  // non-empty column range.
  if (!row_has_cells_) {
    Biff8Records::WriteBlank(cells_, current_row_, 0, kFirstCellXf);
    AfterCell(current_row_, 0);
  }
  uint8_t* extent = extents_.Reserve(kExtentSize);
  // The column end is exclusive, and the fourth field is zero.
  const uint32_t fields[4] = {static_cast<uint32_t>(row_start_), static_cast<uint32_t>(row_first_column_),
                              static_cast<uint32_t>(row_last_column_ + 1), 0};
  std::memcpy(extent, fields, sizeof(fields));
  extents_.Advance(kExtentSize);
  row_open_ = false;
}

void XlsSheetWriter::End() {
  // Rows open in any continuation also block the end.
  WriterValidation::CheckEndSheet(state_, RowOpenInChain(), kTypeName, XlsRowWriter::kTypeName);
  std::shared_ptr<XlsSheetWriter> keep = shared_from_this();
  if (state_ == SheetState::NoRowStarted) Start();
  XlsSheetWriter* last = this;
  while (last->next_) last = last->next_.get();
  // Only the last sheet of the chain still needs retiring; each earlier one retired when its
  // continuation was created.
  last->Retire();
  EndChain();
  // Only the chain's first sheet reports the end to the workbook.
  if (!continuation_) workbook_.OnSheetEnded();
}

void XlsSheetWriter::EndChain() noexcept {
  for (XlsSheetWriter* sheet = this; sheet != nullptr; sheet = sheet->next_.get()) {
    sheet->state_ = SheetState::Ended;
    // The shared row handle is closed, so later writes through it throw.
    if (sheet->row_writer_) sheet->row_writer_->MarkDisposed();
  }
}

void XlsSheetWriter::Dispose() {
  // Once ended, Dispose does nothing.
  if (state_ != SheetState::Ended) End();
}

void XlsSheetWriter::ReleaseBuffers() noexcept {
  // Marks the sheet ended and frees its buffers without writing any record.
  state_ = SheetState::Ended;
  row_open_ = false;
  if (row_writer_) row_writer_->MarkDisposed();
  cells_.Dispose();
  spill_.reset();
  extents_.Dispose();
  colinfo_.Dispose();
}

}  // namespace tabrix::core::writer::xls
