// The row handle of an XLS sheet: every write places one cell and moves one
// column right, and the sheet encodes the cell at once. Each sheet keeps one
// row writer and hands it out again for every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/writer/serial_row_writer.h"

namespace tabrix::core::writer::xls {

class XlsSheetWriter;

class XlsRowWriter final : public SerialRowWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsRowWriter";

  XlsRowWriter(XlsSheetWriter& sheet, bool date1904) : SerialRowWriter(date1904), sheet_(sheet) {}

  using IRowWriter::Write;
  using IRowWriter::WriteBoolean;

  void WriteString(std::optional<std::string_view> text) override;
  void WriteUtf8(std::span<const uint8_t> bytes) override;
  void WriteBoolean(bool value) override;
  void Write(int64_t value) override;
  void Write(double value) override;
  void Dispose() override;

  int32_t Row() const noexcept { return row_; }
  int32_t Column() const noexcept { return column_; }

  // Used by the sheet writer.
  void Reset(int32_t row) noexcept {
    row_ = row;
    column_ = 0;
    disposed_ = false;
  }
  void MarkDisposed() noexcept { disposed_ = true; }

 private:
  void CheckOpen() const;
  int32_t BeginCell() override;
  void WriteNumberCell(double value, int32_t style) override;
  void Skip() override;
  void WriteText(std::string_view text);

  XlsSheetWriter& sheet_;
  int32_t row_ = 0;
  int32_t column_ = 0;
  bool disposed_ = true;
};

}  // namespace tabrix::core::writer::xls
