// How the C interface and the parallel parsers see any workbook, whatever
// its format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/reader/excel_enums.h"

namespace tabrix::core::reader::cell_model {
class Row;  // the row view of the cell model
}

namespace tabrix::core::reader {

class IExcelRowEnumerator {
 public:
  virtual ~IExcelRowEnumerator() = default;
  // Valid until the next MoveNext or Dispose.
  virtual cell_model::Row CurrentRow() const = 0;
  // False at the end of the sheet.
  virtual bool MoveNext() = 0;
  // Idempotent; releases the enumerator's hold on its workbook.
  virtual void Dispose() noexcept = 0;
};

class IExcelSheet {
 public:
  virtual ~IExcelSheet() = default;
  virtual int32_t Index() const = 0;
  virtual const std::string& Name() const = 0;
  virtual ExcelSheetVisibility Visibility() const = 0;
  // A new, independent enumerator positioned before the first row.
  virtual std::unique_ptr<IExcelRowEnumerator> OpenRows() const = 0;
};

class IExcelWorkbook {
 public:
  virtual ~IExcelWorkbook() = default;
  virtual bool IsDate1904() const = 0;
  virtual int32_t SheetCount() const = 0;
  // Zero-based; an index outside 0..SheetCount-1 is an argument-out-of-range error.
  virtual std::shared_ptr<IExcelSheet> GetSheet(int32_t index) const = 0;
  // Ordinal, case-insensitive; the first sheet in workbook order wins.
  virtual bool TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const = 0;
  // Releases the source unless open enumerators still hold it.
  virtual void Dispose() noexcept = 0;
};

}  // namespace tabrix::core::reader
