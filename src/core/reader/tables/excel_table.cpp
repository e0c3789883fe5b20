/*
 * Binds validated table parts to their sheet names and gathers them into one immutable shared list
 * per workbook. Build sorts the parts, finds each part's sheet name by its index, and makes one
 * ExcelTable per part; a workbook without tables gets the single list from Empty.
 */
#include "core/reader/tables/excel_table.h"

#include <algorithm>

#include "core/reader/reader_support.h"

namespace tabrix::core::reader::tables {

// Copies the part's fields and formats its A1 range once, so Range returns stored text.
ExcelTable::ExcelTable(const TablePart& part, std::string sheet_name)
    : name_(part.Name()),
      sheet_name_(std::move(sheet_name)),
      range_(TablePart::FormatRange(part.FirstRow(), part.FirstColumn(), part.LastRow(), part.LastColumn())),
      columns_(part.Columns()),
      style_name_(part.StyleName()),
      first_row_(part.FirstRow()),
      first_column_(part.FirstColumn()),
      last_row_(part.LastRow()),
      last_column_(part.LastColumn()),
      header_row_count_(part.HeaderRowCount()),
      totals_row_count_(part.TotalsRowCount()) {}

const ExcelTableListPtr& ExcelTableList::Empty() {
  // Leaked on purpose: workbooks may drop their lists from threads running at exit.
  static const auto* empty = new ExcelTableListPtr(std::make_shared<const std::vector<ExcelTable>>());
  return *empty;
}

ExcelTableListPtr ExcelTableList::Build(std::vector<TablePart> parts, std::span<const SheetEntry> sheets) {
  // Returns a copy of the shared pointer, so every table-less workbook points at the same vector.
  if (parts.empty()) return Empty();
  std::sort(parts.begin(), parts.end(), TablePart::Less);
  std::vector<ExcelTable> tables;
  tables.reserve(parts.size());
  for (const TablePart& part : parts) {
    // The sheet index goes through ReaderSupport::CheckIndex against the sheet count before it
    // selects a name from sheets.
    ReaderSupport::CheckIndex(part.SheetIndex(), static_cast<int32_t>(sheets.size()));
    tables.emplace_back(part, sheets[static_cast<size_t>(part.SheetIndex())].Name);
  }
  return std::make_shared<const std::vector<ExcelTable>>(std::move(tables));
}

}  // namespace tabrix::core::reader::tables
