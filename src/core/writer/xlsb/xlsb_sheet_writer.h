// Streams one worksheet of an XLSB workbook as BIFF12 records. Records
// collect in one pooled buffer; the sheet's ZIP entry is opened only when the
// buffer first reaches 64 KiB between two rows, so a small sheet is written
// whole at its end with its exact used range, and a large one leaves in
// chunks cut at row boundaries while memory stays flat.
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
#include "core/writer/xlsb/xlsb_row_writer.h"
#include "core/writer/zip/compression_level.h"

namespace tabrix::core::writer {
class SharedStringTable;
namespace zip {
class ZipPackageWriter;
}  // namespace zip
}  // namespace tabrix::core::writer

namespace tabrix::core::writer::xlsb {

class XlsbWorkbookWriter;

class XlsbSheetWriter final : public ISheetWriter, public std::enable_shared_from_this<XlsbSheetWriter> {
 public:
  static constexpr std::string_view kTypeName = "XlsbSheetWriter";
  static constexpr int32_t kFlushThreshold = 65'536;
  static constexpr int32_t kRecordBufferCapacity = 4'096;
  static constexpr int32_t kScratchCapacity = 256;
  // Bytes of the row header written before the row's cells: type, size and a
  // payload with room for one column span.
  static constexpr int32_t kProvisionalRowHeaderBytes = 27;

  // Only the workbook writer creates sheet writers.
  XlsbSheetWriter(XlsbWorkbookWriter& workbook, zip::ZipPackageWriter& package, std::string name,
                  int32_t sheet_number, bool date1904, zip::CompressionLevel level, bool prefetch);
  ~XlsbSheetWriter() override;
  XlsbSheetWriter(const XlsbSheetWriter&) = delete;
  XlsbSheetWriter& operator=(const XlsbSheetWriter&) = delete;

  void SetColumnStyle(int32_t column_index, int32_t style_id) override;
  std::shared_ptr<IRowWriter> StartRow() override;
  void End() override;
  void Dispose() override;

  // Failure path: the output is dropped best-effort, the sheet ends, and the
  // workbook is told it can only be abandoned.
  void Fault() noexcept;

  bool IsEnded() const noexcept { return state_ == SheetState::Ended; }
  const std::string& Name() const noexcept { return name_; }
  int32_t SheetNumber() const noexcept { return sheet_number_; }

  // Used by the row writer.
  int32_t CellStyleOf(int32_t column) const noexcept {
    return static_cast<size_t>(column) < column_styles_.size() && column_styles_[column] > 0
               ? column_styles_[column]
               : 0;
  }
  SharedStringTable* SharedStrings() const noexcept { return shared_strings_; }
  ByteBuffer& Records() noexcept { return records_; }
  void WidenRow(int32_t column) noexcept {
    if (column < row_first_column_) row_first_column_ = column;
    if (column > row_last_column_) row_last_column_ = column;
  }
  void EndRow();

 private:
  void WriteSheetHeader();
  void WriteColumnInfos();
  void EmptyRecord(int32_t record_type);
  void BeginRow();
  void WriteColumnSpans();
  void MaybeFlush() {
    if (!row_open_ && records_.Length() >= kFlushThreshold) Flush();
  }
  void Flush();
  void OpenOutput();
  void PatchDimension(bool final) noexcept;
  void ReleaseBuffers() noexcept;

  XlsbWorkbookWriter& workbook_;
  zip::ZipPackageWriter& package_;
  SharedStringTable* shared_strings_;
  ByteBuffer records_{kRecordBufferCapacity};
  ByteBuffer scratch_{kScratchCapacity};
  // The entry stream, or the write-behind stream that owns it.
  std::unique_ptr<Stream> output_;
  std::shared_ptr<XlsbRowWriter> row_writer_;
  // Style id per column; -1 where none was set.
  std::vector<int32_t> column_styles_;
  std::string name_;
  int32_t sheet_number_;
  zip::CompressionLevel level_;
  bool date1904_;
  bool prefetch_;
  SheetState state_ = SheetState::NoRowStarted;
  int32_t row_index_ = -1;
  int32_t dimension_offset_ = -1;
  int32_t first_row_ = -1;
  int32_t last_row_ = -1;
  int32_t first_column_ = INT32_MAX;
  int32_t last_column_ = -1;
  int32_t row_header_position_ = 0;
  int32_t row_first_column_ = INT32_MAX;
  int32_t row_last_column_ = -1;
  bool row_open_ = false;
  bool registered_ = false;
  bool buffers_released_ = false;
};

}  // namespace tabrix::core::writer::xlsb
