// Finds where a filled buffer of worksheet bytes can be cut so that every
// chunk starts at a row: the XLSX cutter at a row start tag, the XLSB cutter
// at a row-header record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tabrix::core::parser {

class RowCutter {
 public:
  virtual ~RowCutter() = default;
  // The offset of the last row start in data, or -1 when no cut is usable
  // (the buffer must grow). end is set when the sheet data ends in data; the
  // result is then the offset just past its end.
  virtual int32_t FindCut(std::span<const uint8_t> data, bool& end) = 0;
  // The producer removed cut bytes from the front of the buffer.
  virtual void Consume(int32_t cut) noexcept { (void)cut; }
};

class XlsxRowCutter final : public RowCutter {
 public:
  // row_token is "<row" with the worksheet's prefix, end_token "</sheetData".
  XlsxRowCutter(std::string row_token, std::string end_token)
      : row_token_(std::move(row_token)), end_token_(std::move(end_token)) {}

  int32_t FindCut(std::span<const uint8_t> data, bool& end) override;

  // The last row start tag after offset 0, or -1. A longer element name that
  // merely begins with the token does not count.
  static int32_t LastRowStart(std::span<const uint8_t> data, std::string_view row_token) noexcept;

 private:
  std::string row_token_;
  std::string end_token_;
};

class XlsbRowCutter final : public RowCutter {
 public:
  int32_t FindCut(std::span<const uint8_t> data, bool& end) override;
  void Consume(int32_t cut) noexcept override;

 private:
  // Bytes at the front already walked as complete records: a growing buffer
  // never makes the cutter walk them again.
  int32_t scanned_ = 0;
  int32_t last_row_start_ = -1;
};

}  // namespace tabrix::core::parser
