// Streams one worksheet part straight into its ZIP entry while rows are
// written. Rows are assembled in one pooled buffer that leaves in chunks of
// at least 64 KiB, and only after a whole row, so memory stays flat however
// long the sheet grows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xlsx/xlsx_row_writer.h"
#include "core/writer/zip/compression_level.h"

namespace tabrix::core::writer {
class SharedStringTable;
namespace zip {
class ZipPackageWriter;
class ZipEntryStream;
}  // namespace zip
}  // namespace tabrix::core::writer

namespace tabrix::core::writer::xlsx {

class XlsxWorkbookWriter;

class XlsxSheetWriter final : public ISheetWriter, public std::enable_shared_from_this<XlsxSheetWriter> {
 public:
  static constexpr std::string_view kTypeName = "XlsxSheetWriter";
  static constexpr int32_t kFlushThreshold = 65'536;
  static constexpr int32_t kInitialBufferCapacity = 512;

  // Only the workbook writer creates sheet writers.
  XlsxSheetWriter(XlsxWorkbookWriter& workbook, zip::ZipPackageWriter& package, std::string name,
                  int32_t sheet_number, zip::CompressionLevel level, bool write_behind);
  ~XlsxSheetWriter() override;

  void SetColumnStyle(int32_t column_index, int32_t style_id) override;
  std::shared_ptr<IRowWriter> StartRow() override;
  void End() override;
  void Dispose() override;

  // Failure path: the output is dropped best-effort and the workbook is told
  // it can only be abandoned.
  void Fault() noexcept;

  bool IsEnded() const noexcept { return state_ == SheetState::Ended; }
  int32_t RowCount() const noexcept { return row_count_; }
  const std::string& Name() const noexcept { return name_; }
  int32_t SheetNumber() const noexcept { return sheet_number_; }

  // Used by the row writer.
  int32_t ColumnStyle(int32_t column) const noexcept {
    return static_cast<size_t>(column) < column_styles_.size() && column_styles_[column] > 0
               ? column_styles_[column]
               : 0;
  }
  SharedStringTable* SharedStrings() const noexcept { return shared_strings_; }
  void EndRow();
  void FlushRowBuffer();

 private:
  void StartCore();
  void BeginRow();
  void WriteToOutput(std::span<const uint8_t> bytes);

  XlsxWorkbookWriter& workbook_;
  zip::ZipPackageWriter& package_;
  SharedStringTable* shared_strings_;
  ByteBuffer row_buffer_{kInitialBufferCapacity};
  // The entry stream, or the write-behind stream that owns it.
  std::unique_ptr<Stream> output_;
  std::shared_ptr<XlsxRowWriter> row_writer_;
  // Style id per column; -1 where none was set.
  std::vector<int32_t> column_styles_;
  std::string name_;
  int32_t sheet_number_;
  zip::CompressionLevel level_;
  bool write_behind_;
  bool date1904_;
  int32_t row_count_ = 0;
  SheetState state_ = SheetState::NoRowStarted;
  bool row_open_ = false;
};

}  // namespace tabrix::core::writer::xlsx
