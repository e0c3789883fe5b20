// Appends the cells of one worksheet row as BIFF12 cell records. The sheet
// keeps one row writer and hands it out again for every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/writer/serial_row_writer.h"

namespace tabrix::core::writer::xlsb {

class XlsbSheetWriter;

class XlsbRowWriter final : public SerialRowWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsbRowWriter";

  XlsbRowWriter(XlsbSheetWriter& sheet, bool date1904) : SerialRowWriter(date1904), sheet_(sheet) {}

  using IRowWriter::Write;
  using IRowWriter::WriteBoolean;

  void WriteString(std::optional<std::string_view> text) override;
  void WriteUtf8(std::span<const uint8_t> bytes) override;
  void WriteBoolean(bool value) override;
  void Write(int64_t value) override;
  void Write(double value) override;
  void Dispose() override;

  int32_t Column() const noexcept { return column_; }

  // Used by the sheet writer.
  void Reset() noexcept {
    column_ = 0;
    ended_ = false;
  }
  void MarkEnded() noexcept { ended_ = true; }

 private:
  int32_t BeginCell() override;
  void WriteNumberCell(double value, int32_t style) override;
  void Skip() override;
  void AddString(std::string_view text, int32_t style);

  XlsbSheetWriter& sheet_;
  int32_t column_ = 0;
  bool ended_ = true;
};

}  // namespace tabrix::core::writer::xlsb
