// Turns the rows of one XLS worksheet into cell records as they are written.
// Cells go straight into a buffer in their final BIFF8 form; once it holds a
// few MiB it moves, between rows, to the workbook's unnamed temporary file,
// and so does the rest of a sheet that has stopped taking rows once stopped
// sheets hold a few MiB, so memory stays flat whatever the row and sheet
// counts. Each row keeps 16 bytes of metadata for
// the INDEX, ROW and DBCELL records built when the workbook ends. Rows past the BIFF8
// limit spill into continuation sheets named after the base sheet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/sheet_guard.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xls/xls_row_writer.h"

namespace tabrix::core::writer::xls {

class XlsWorkbookWriter;

class XlsSheetWriter final : public ISheetWriter, public std::enable_shared_from_this<XlsSheetWriter> {
 public:
  static constexpr std::string_view kTypeName = "XlsSheetWriter";
  static constexpr int32_t kMaxRows = 65'536;
  static constexpr int32_t kMaxColumns = 256;
  static constexpr int32_t kCellBufferCapacity = 262'144;
  static constexpr int32_t kExtentBufferCapacity = 4'096;
  // Spilled between rows once this full. A row of 256 cells stays far below
  // 1 MiB, so the array, doubling from its initial capacity, stops at 4 MiB.
  static constexpr int32_t kSpillThreshold = 3 << 20;
  static constexpr int32_t kSpillReadChunk = 1 << 20;
  static constexpr int32_t kColInfoCapacity = 64;
  static constexpr int32_t kExtentSize = 16;
  // 8.43 characters in 1/256 of a character, rounded half to even.
  static constexpr int32_t kColumnWidth = 2158;
  static constexpr int32_t kFirstCellXf = 16;
  static constexpr int32_t kMaxInlineChars = 255;

  // Only the workbook writer and a full sheet create sheet writers.
  XlsSheetWriter(XlsWorkbookWriter& workbook, std::string name, std::string base_name, bool date1904,
                 bool continuation);

  std::shared_ptr<IRowWriter> StartRow() override;
  void SetColumnStyle(int32_t column_index, int32_t style_id) override;
  void End() override;
  void Dispose() override;

  [[noreturn]] static void ThrowColumns();
  static void CheckColumn(int32_t column) {
    if (column >= kMaxColumns) ThrowColumns();
  }

  // Cell operations of the row writer; each checks the column first and
  // writes nothing when it fails.
  void WriteText(int32_t row, int32_t column, std::string_view text);
  void WriteBoolean(int32_t row, int32_t column, bool value);
  void WriteNumber(int32_t row, int32_t column, double value, int32_t style);
  void EndRow();
  int32_t ColumnStyle(int32_t column) const noexcept { return SheetGuard::ColumnStyle(column_styles_, column); }

  const std::string& Name() const noexcept { return name_; }
  bool IsEnded() const noexcept { return state_ == SheetState::Ended; }

  // What the layout reads once the sheet has ended.
  // Every cell byte written so far, spilled or still in memory.
  int64_t CellBytes() const noexcept { return spilled_ + cells_.Length(); }
  // Read-ahead over the spill file while the layout streams the cells out.
  struct CellCursor {
    std::vector<uint8_t> data;
    int64_t at = 0;
  };
  // Cell bytes [start, start + length) go to the stream in order.
  void WriteCells(Stream& stream, int64_t start, int64_t length, CellCursor& cursor) const;
  const ByteBuffer& Extents() const noexcept { return extents_; }
  const ByteBuffer& ColInfo() const noexcept { return colinfo_; }
  int32_t HighestRow() const noexcept { return highest_row_; }
  int32_t HighestColumn() const noexcept { return highest_column_; }

  // Returns the buffers once the workbook stream is written (or abandoned).
  void ReleaseBuffers() noexcept;

 private:
  void Start();
  bool RowOpenInChain() const noexcept;
  XlsSheetWriter& Continuation();
  void EndRun();
  void Spill();
  void Retire();
  void AfterCell(int32_t row, int32_t column) noexcept;
  void EndChain() noexcept;

  XlsWorkbookWriter& workbook_;
  std::string name_;
  std::string base_name_;
  ByteBuffer cells_{kCellBufferCapacity};
  ByteBuffer extents_{kExtentBufferCapacity};
  ByteBuffer colinfo_{kColInfoCapacity};
  // The first spilled_ cell bytes live in the workbook's spill file from
  // spill_base_ on; cells_ holds the rest.
  std::shared_ptr<FileHandle> spill_;
  int64_t spill_base_ = 0;
  int64_t spilled_ = 0;
  // Style id per column; -1 where none was set.
  std::vector<int32_t> column_styles_;
  std::shared_ptr<XlsRowWriter> row_writer_;
  std::shared_ptr<XlsSheetWriter> next_;
  int32_t highest_row_ = -1;
  int32_t highest_column_ = -1;
  int32_t current_row_ = -1;
  int64_t row_start_ = 0;
  int32_t row_first_column_ = 0;
  int32_t row_last_column_ = 0;
  int32_t run_header_ = 0;
  int32_t run_cells_ = 0;
  int32_t run_first_column_ = 0;
  SheetState state_ = SheetState::NoRowStarted;
  bool date1904_;
  bool continuation_;
  bool row_open_ = false;
  bool row_has_cells_ = false;
};

}  // namespace tabrix::core::writer::xls
