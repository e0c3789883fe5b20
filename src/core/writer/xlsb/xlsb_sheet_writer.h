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

#include "core/writer/byte_buffer.h"
#include "core/writer/package/package_sheet_writer.h"

namespace tabrix::core::writer::xlsb {

class XlsbSheetWriter final : public package::PackageSheetWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsbSheetWriter";
  static constexpr int32_t kRecordBufferCapacity = 4'096;
  static constexpr int32_t kScratchCapacity = 256;
  // Bytes of the row header written before the row's cells: type, size and a
  // payload with room for one column span.
  static constexpr int32_t kProvisionalRowHeaderBytes = 27;

  // Only the workbook writer creates sheet writers.
  XlsbSheetWriter(package::PackageWorkbookWriter& workbook, std::string name, int32_t sheet_number);

  // Used by the row writer.
  ByteBuffer& Records() noexcept { return records_; }
  void WidenRow(int32_t column) noexcept {
    if (column < row_first_column_) row_first_column_ = column;
    if (column > row_last_column_) row_last_column_ = column;
  }

 private:
  std::shared_ptr<package::PackageRowWriter> CreateRowWriter() override;
  void WriteSheetStart() override;
  void WriteRowStart() override;
  void WriteRowEnd() override;
  void WriteSheetEnd() override;
  void ReleaseBuffers() noexcept override;

  void WriteColumnInfos();
  void EmptyRecord(int32_t record_type);
  void WriteColumnSpans();
  void MaybeFlush() {
    if (!RowOpen() && records_.Length() >= kFlushThreshold) Flush();
  }
  void Flush();
  void PatchDimension(bool final) noexcept;

  ByteBuffer records_{kRecordBufferCapacity};
  ByteBuffer scratch_{kScratchCapacity};
  int32_t dimension_offset_ = -1;
  int32_t first_row_ = -1;
  int32_t last_row_ = -1;
  int32_t first_column_ = INT32_MAX;
  int32_t last_column_ = -1;
  int32_t row_header_position_ = 0;
  int32_t row_first_column_ = INT32_MAX;
  int32_t row_last_column_ = -1;
};

}  // namespace tabrix::core::writer::xlsb
