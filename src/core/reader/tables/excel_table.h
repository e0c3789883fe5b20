// A table defined on a sheet, bound to the sheet's name, as a workbook hands
// it out once its table parts have been read and checked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/reader/sheet_entry.h"
#include "core/reader/tables/table_part.h"

namespace tabrix::core::reader::tables {

class ExcelTable {
 public:
  ExcelTable(const TablePart& part, std::string sheet_name);

  const std::string& Name() const noexcept { return name_; }
  const std::string& SheetName() const noexcept { return sheet_name_; }
  // A1 form, e.g. "A1:C10".
  const std::string& Range() const noexcept { return range_; }
  const std::vector<std::string>& Columns() const noexcept { return columns_; }
  const std::optional<std::string>& StyleName() const noexcept { return style_name_; }
  // Zero-based, inclusive.
  int32_t FirstRow() const noexcept { return first_row_; }
  int32_t FirstColumn() const noexcept { return first_column_; }
  int32_t LastRow() const noexcept { return last_row_; }
  int32_t LastColumn() const noexcept { return last_column_; }
  int32_t HeaderRowCount() const noexcept { return header_row_count_; }
  int32_t TotalsRowCount() const noexcept { return totals_row_count_; }

 private:
  std::string name_;
  std::string sheet_name_;
  std::string range_;
  std::vector<std::string> columns_;
  std::optional<std::string> style_name_;
  int32_t first_row_, first_column_, last_row_, last_column_;
  int32_t header_row_count_, totals_row_count_;
};

using ExcelTableListPtr = std::shared_ptr<const std::vector<ExcelTable>>;

namespace ExcelTableList {
// Sorted by sheet index, then table id; the shared empty list when there
// are no parts.
ExcelTableListPtr Build(std::vector<TablePart> parts, std::span<const SheetEntry> sheets);
const ExcelTableListPtr& Empty();
}  // namespace ExcelTableList

}  // namespace tabrix::core::reader::tables
