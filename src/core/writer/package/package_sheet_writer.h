// The frame the XLSX and XLSB sheet and row writers share: a sheet's name,
// number and worksheet part, its column styles and states, the row limit, and
// the way its bytes reach the package (straight into the ZIP entry or through
// the write-behind stream) and are finished or dropped; a row's column, its
// checks and its end. A format writes only its own bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells/limit_guards.h"
#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/serial_row_writer.h"
#include "core/writer/sheet_guard.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/writer_validation.h"

namespace tabrix::core::writer {
class SharedStringTable;
}  // namespace tabrix::core::writer

namespace tabrix::core::writer::package {

class PackageRowWriter;
class PackageWorkbookWriter;

class PackageSheetWriter : public ISheetWriter, public std::enable_shared_from_this<PackageSheetWriter> {
 public:
  // Bytes gathered before they leave for the output, always between rows.
  static constexpr int32_t kFlushThreshold = 65'536;

  PackageSheetWriter(const PackageSheetWriter&) = delete;
  PackageSheetWriter& operator=(const PackageSheetWriter&) = delete;
  ~PackageSheetWriter() override;

  void SetColumnStyle(int32_t column_index, int32_t style_id) final;
  std::shared_ptr<IRowWriter> StartRow() final;
  void End() final;
  void Dispose() final;

  // Failure path: the output is dropped best-effort, the sheet ends, and the
  // workbook is told it can only be abandoned.
  void Fault() noexcept;

  bool IsEnded() const noexcept { return state_ == SheetState::Ended; }
  const std::string& Name() const noexcept { return name_; }
  int32_t SheetNumber() const noexcept { return sheet_number_; }

  // Used by the row writer.
  int32_t ColumnStyle(int32_t column) const noexcept { return SheetGuard::ColumnStyle(column_styles_, column); }
  bool Date1904() const noexcept { return date1904_; }
  SharedStringTable* SharedStrings() const noexcept { return shared_strings_; }
  void EndRow();

 protected:
  // type_name and row_type_name name the format's writers in their errors;
  // part_name is the sheet's worksheet part.
  PackageSheetWriter(PackageWorkbookWriter& workbook, std::string name, int32_t sheet_number, std::string part_name,
                     std::string_view type_name, std::string_view row_type_name);

  // The format's row writer, made at the first row and handed out again.
  virtual std::shared_ptr<PackageRowWriter> CreateRowWriter() = 0;
  // The sheet's head, once: before the first row, or at End when there was none.
  virtual void WriteSheetStart() = 0;
  // The head of the next row, once the row is counted.
  virtual void WriteRowStart() = 0;
  // After the row writer ended its row.
  virtual void WriteRowEnd() = 0;
  // The sheet's last bytes, all handed to the output.
  virtual void WriteSheetEnd() = 0;
  // Returns the format's buffers to their pool once the sheet ends or faults.
  virtual void ReleaseBuffers() noexcept = 0;

  // Opens the worksheet part's ZIP entry.
  void OpenOutput();
  bool HasOutput() const noexcept { return output_ != nullptr; }
  void WriteToOutput(std::span<const uint8_t> bytes) { output_->Write(bytes); }
  // Hands the buffer's bytes on and leaves it empty: to the write-behind
  // stream without a copy, or written at once. A failure faults the sheet.
  void SendBuffer(ByteBuffer& buffer);

  const std::vector<int32_t>& ColumnStyles() const noexcept { return column_styles_; }
  // From 0; -1 before the first row.
  int32_t RowIndex() const noexcept { return row_count_ - 1; }
  bool RowOpen() const noexcept { return row_open_; }

 private:
  void StartSheet();

  PackageWorkbookWriter& workbook_;
  SharedStringTable* shared_strings_;
  // The entry stream, or the write-behind stream that owns it.
  std::unique_ptr<Stream> output_;
  std::shared_ptr<PackageRowWriter> row_writer_;
  // Style id per column; -1 where none was set.
  std::vector<int32_t> column_styles_;
  std::string name_;
  std::string part_name_;
  std::string_view type_name_;
  std::string_view row_type_name_;
  int32_t sheet_number_;
  int32_t row_count_ = 0;
  SheetState state_ = SheetState::NoRowStarted;
  bool write_behind_;
  bool date1904_;
  bool row_open_ = false;
};

// The row writer both package formats build on: one per sheet, handed out
// again for every row.
class PackageRowWriter : public SerialRowWriter {
 public:
  // Ends the row; a second call does nothing.
  void Dispose() final;

  int32_t Column() const noexcept { return column_; }

  // Used by the sheet writer.
  void Reset() noexcept {
    column_ = 0;
    ended_ = false;
  }
  void MarkEnded() noexcept { ended_ = true; }

 protected:
  PackageRowWriter(PackageSheetWriter& sheet, std::string_view type_name) noexcept
      : SerialRowWriter(sheet.Date1904()), sheet_(sheet), type_name_(type_name) {}

  int32_t BeginCell() final {
    if (ended_ || column_ >= cells::LimitGuards::kMaxColumns) {
      WriterValidation::CheckCellWrite(ended_, type_name_, column_, cells::LimitGuards::kMaxColumns);
    }
    return sheet_.ColumnStyle(column_);
  }
  SharedStringTable* SharedStrings() const noexcept { return sheet_.SharedStrings(); }

  int32_t column_ = 0;

 private:
  PackageSheetWriter& sheet_;
  std::string_view type_name_;
  bool ended_ = true;
};

}  // namespace tabrix::core::writer::package
