// Streams one worksheet part straight into its ZIP entry while rows are
// written. Rows are assembled in one pooled buffer that leaves in chunks of
// at least 64 KiB, and only after a whole row, so memory stays flat however
// long the sheet grows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/writer/byte_buffer.h"
#include "core/writer/package/package_sheet_writer.h"

namespace tabrix::core::writer::xlsx {

class XlsxSheetWriter final : public package::PackageSheetWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsxSheetWriter";
  static constexpr int32_t kInitialBufferCapacity = 512;

  // Only the workbook writer creates sheet writers.
  XlsxSheetWriter(package::PackageWorkbookWriter& workbook, std::string name, int32_t sheet_number);

 private:
  std::shared_ptr<package::PackageRowWriter> CreateRowWriter() override;
  void WriteSheetStart() override;
  void WriteRowStart() override;
  void WriteRowEnd() override;
  void WriteSheetEnd() override;
  void ReleaseBuffers() noexcept override { row_buffer_.Dispose(); }

  ByteBuffer row_buffer_{kInitialBufferCapacity};
};

}  // namespace tabrix::core::writer::xlsx
