// A sheet as a package's workbook part lists it, before any sheet object
// exists: what table discovery and the ZIP-based workbooks need.
#pragma once

#include <string>

#include "core/reader/excel_enums.h"

namespace tabrix::core::reader {

struct SheetEntry {
  std::string Name;
  // ZIP entry name of the worksheet part.
  std::string PartName;
  ExcelSheetVisibility Visibility = ExcelSheetVisibility::Visible;
};

}  // namespace tabrix::core::reader
