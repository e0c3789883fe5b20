// Appends the cells of one worksheet row as BIFF12 cell records. The sheet
// keeps one row writer and hands it out again for every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/writer/package/package_sheet_writer.h"

namespace tabrix::core::writer::xlsb {

class XlsbSheetWriter;

class XlsbRowWriter final : public package::PackageRowWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsbRowWriter";

  explicit XlsbRowWriter(XlsbSheetWriter& sheet);

  using IRowWriter::Write;
  using IRowWriter::WriteBoolean;

  void WriteString(std::optional<std::string_view> text) override;
  void WriteUtf8(std::span<const uint8_t> bytes) override;
  void WriteBoolean(bool value) override;
  void Write(int64_t value) override;
  void Write(double value) override;

 private:
  void WriteNumberCell(double value, int32_t style) override;
  void Skip() override;
  void AddString(std::string_view text, int32_t style);

  XlsbSheetWriter& sheet_;
};

}  // namespace tabrix::core::writer::xlsb
