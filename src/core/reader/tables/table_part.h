// One table (list object) of a sheet as read from its table part, validated
// against the sheet limits. XLSX and XLSB build it the same way, so both
// formats fail on the same malformed tables with the same sentences.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabrix::core::reader::tables {

class TablePart {
 public:
  // Throws InvalidDataException when the table does not fit the sheet.
  static TablePart Create(int32_t sheet_index, int32_t id, std::string name, int32_t first_row,
                          int32_t first_column, int32_t last_row, int32_t last_column,
                          int32_t header_row_count, int32_t totals_row_count,
                          std::vector<std::string> columns, std::optional<std::string> style_name);

  // "B12" gives row 11, column 1. Lower case, '$' and a column past XFD are
  // refused; a row past the sheet passes here and fails validation.
  static bool TryParseCellRef(std::string_view ref, int32_t* row, int32_t* column) noexcept;
  // Always two references joined by ':', also for one cell.
  static std::string FormatRange(int32_t first_row, int32_t first_column, int32_t last_row,
                                 int32_t last_column);
  // Sheet index, then table id.
  static bool Less(const TablePart& a, const TablePart& b) noexcept {
    return a.sheet_index_ != b.sheet_index_ ? a.sheet_index_ < b.sheet_index_ : a.id_ < b.id_;
  }

  int32_t SheetIndex() const noexcept { return sheet_index_; }
  int32_t Id() const noexcept { return id_; }
  const std::string& Name() const noexcept { return name_; }
  int32_t FirstRow() const noexcept { return first_row_; }
  int32_t FirstColumn() const noexcept { return first_column_; }
  int32_t LastRow() const noexcept { return last_row_; }
  int32_t LastColumn() const noexcept { return last_column_; }
  int32_t HeaderRowCount() const noexcept { return header_row_count_; }
  int32_t TotalsRowCount() const noexcept { return totals_row_count_; }
  const std::vector<std::string>& Columns() const noexcept { return columns_; }
  const std::optional<std::string>& StyleName() const noexcept { return style_name_; }

 private:
  TablePart() = default;

  int32_t sheet_index_ = 0;
  int32_t id_ = 0;
  std::string name_;
  int32_t first_row_ = 0;
  int32_t first_column_ = 0;
  int32_t last_row_ = 0;
  int32_t last_column_ = 0;
  int32_t header_row_count_ = 0;
  int32_t totals_row_count_ = 0;
  std::vector<std::string> columns_;
  std::optional<std::string> style_name_;
};

// Parses the bytes of one table part of the sheet with the given index.
using TablePartParser = TablePart (*)(int32_t sheet_index, std::span<const uint8_t> bytes);

}  // namespace tabrix::core::reader::tables
