// Proposes one typed column per sheet column from a sheet's first rows,
// over any row enumerator, reading cells only through the cell model.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/reader/cell_model/cell_value.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/schema/excel_column_schema.h"

namespace tabrix::core::reader::schema {

namespace SchemaInference {
// What the sample showed in one column.
struct ColumnStat {
  int32_t Count = 0;
  bool Nullable = false;
  bool SawText = false;
  bool SawNumber = false;
  bool SawDate = false;
  bool SawTimestamp = false;
  bool SawBool = false;
  bool SawError = false;
  bool SawNonInteger = false;
  bool SawNonBinary = false;

  // date1904: the workbook's date system, which decides what dates its
  // serials hold.
  void Observe(const cell_model::CellValue& cell, bool parse_text, bool date1904 = false) noexcept;
  // False when the text reads as nothing but text.
  bool ObserveText(std::span<const uint8_t> text) noexcept;
  ExcelColumnType Resolve(bool parse_text) const noexcept;
};

// rows must stand before its first row; the caller keeps and disposes it.
// header_row: 0 for none, else its 1-based number. Throws argument errors
// for a negative header_row, a sample_size below 1 and a header row past
// the last row. A date or time type is inferred only from values that
// convert to it in the workbook's date system (date1904), so the typed
// parse reads every sampled row with the schema.
std::vector<ExcelColumnSchema> Infer(IExcelRowEnumerator& rows, int32_t header_row,
                                     int32_t sample_size, bool parse_text, bool date1904 = false);
// Leaves rows on row header_row (1-based; nothing for 0 or less). False,
// with the message, when the sheet ends first.
bool SkipRows(IExcelRowEnumerator& rows, int32_t header_row, std::string& message);
}  // namespace SchemaInference

}  // namespace tabrix::core::reader::schema
