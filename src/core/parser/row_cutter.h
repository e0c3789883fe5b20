// Finds where a filled buffer of worksheet bytes can be cut so that every
// chunk starts at a row: the XLSX cutter at a row start tag, the XLSB cutter
// at a row-header record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabrix::core::parser {

class RowCutter {
 public:
  virtual ~RowCutter() = default;
  // The offset of the last row start in data, or -1 when no cut is usable
  // (the buffer must grow). end is set when the sheet data ends in data; the
  // result is then the offset just past its end. Each call sees the bytes of
  // the one before, less those consumed, and maybe more.
  virtual int32_t FindCut(std::span<const uint8_t> data, bool& end) = 0;
  // The producer removed cut bytes from the front of the buffer.
  virtual void Consume(int32_t cut) noexcept { (void)cut; }
};

class XlsxRowCutter final : public RowCutter {
 public:
  // row_token is "<row" with the worksheet's prefix, end_token "</sheetData".
  XlsxRowCutter(std::string row_token, std::string end_token)
      : row_token_(std::move(row_token)), end_token_(std::move(end_token)) {}

  // A row start or the end of the sheet data counts only outside comments,
  // processing instructions and CDATA sections: any of them may hold either
  // as it stands.
  int32_t FindCut(std::span<const uint8_t> data, bool& end) override;
  void Consume(int32_t cut) noexcept override;

 private:
  // A comment, processing instruction or CDATA section.
  struct Section {
    int32_t Start;
    int32_t End;  // just past its closer
  };

  // Walks the bytes not yet looked at for sections, in document order.
  void ScanSections(std::span<const uint8_t> data);
  int32_t LastRowStartOutside(std::span<const uint8_t> data, int32_t limit) const noexcept;

  std::string row_token_;
  std::string end_token_;
  // Where the walk for sections goes on: bytes before it are looked at, so
  // a growing buffer is walked once. Inside an open section it is where the
  // search for its end goes on.
  int32_t scanned_ = 0;
  // The start of a section whose end has not arrived yet, or -1, and the
  // closer it waits for.
  int32_t open_ = -1;
  std::string_view closer_;
  // The complete sections in the buffer, in order; none in most sheets.
  std::vector<Section> sections_;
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
