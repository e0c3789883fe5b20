// The sheet value a workbook hands out, the same in every format: its place,
// name and visibility, a copy of the workbook's date system, and the
// workbook itself, through which it opens its rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/reader/excel_reader_interfaces.h"

namespace tabrix::core::reader {

// TWorkbook gives OpenRows(index) (and kSheetTypeName, its sheets' type name).
template <typename TWorkbook>
class WorkbookSheet final : public IExcelSheet {
 public:
  // A sheet that belongs to no workbook: OpenRows refuses it.
  WorkbookSheet() = default;
  WorkbookSheet(std::shared_ptr<const TWorkbook> workbook, std::string name, int32_t index,
                ExcelSheetVisibility visibility, bool is_date1904)
      : workbook_(std::move(workbook)),
        name_(std::move(name)),
        index_(index),
        visibility_(visibility),
        is_date1904_(is_date1904) {}

  int32_t Index() const override { return index_; }
  const std::string& Name() const override { return name_; }
  ExcelSheetVisibility Visibility() const override { return visibility_; }
  bool IsDate1904() const { return is_date1904_; }
  const std::shared_ptr<const TWorkbook>& Workbook() const { return workbook_; }
  std::unique_ptr<IExcelRowEnumerator> OpenRows() const override {
    if (!workbook_) throw InvalidOperationException("This sheet was not obtained from a workbook.");
    return workbook_->OpenRows(index_);
  }

 private:
  std::shared_ptr<const TWorkbook> workbook_;
  std::string name_;
  int32_t index_ = 0;
  ExcelSheetVisibility visibility_ = ExcelSheetVisibility::Visible;
  bool is_date1904_ = false;
};

// Index of the first sheet whose Name equals name ignoring case (ordinal,
// simple case folding), or -1.
template <typename Sheets>
int32_t FindSheetIndex(const Sheets& sheets, std::string_view name) {
  int32_t index = 0;
  for (const auto& sheet : sheets) {
    if (text::EqualsIgnoreCase(sheet.Name, name)) return index;
    ++index;
  }
  return -1;
}

}  // namespace tabrix::core::reader
