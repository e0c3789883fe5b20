// Appends the cells of one worksheet row to its sheet's row buffer. The
// sheet keeps one row writer and hands it out again for every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/writer/byte_buffer.h"
#include "core/writer/package/package_sheet_writer.h"

namespace tabrix::core::writer::xlsx {

class XlsxRowWriter final : public package::PackageRowWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsxRowWriter";
  // Room for an integer cell: the longest head, "<v>", 20 digits and a sign, "</v></c>".
  static constexpr int32_t kIntegerCellRoom = 112;

  XlsxRowWriter(package::PackageSheetWriter& sheet, ByteBuffer& buffer)
      : package::PackageRowWriter(sheet, kTypeName), buffer_(buffer) {}

  using IRowWriter::Write;
  using IRowWriter::WriteBoolean;

  void WriteString(std::optional<std::string_view> text) override;
  void WriteUtf8(std::span<const uint8_t> bytes) override;
  void WriteBoolean(bool value) override;
  void Write(int64_t value) override;
  void Write(double value) override;

 private:
  void WriteNumberCell(double value, int32_t style) override;
  void WriteEmpty();
  void Skip() override { WriteEmpty(); }
  void WriteChars(std::string_view text, int32_t style);

  ByteBuffer& buffer_;
};

}  // namespace tabrix::core::writer::xlsx
