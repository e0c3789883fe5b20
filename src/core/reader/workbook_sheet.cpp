/*
 * Builds the display text of a sheet value: the given type name, then braces holding its index,
 * name, visibility and whether the workbook uses the 1904 date system, for example "T { Index = 0,
 * Name = Data, Visibility = Hidden, IsDate1904 = False }" when text::Bool gives "False".
 */
#include "core/reader/workbook_sheet.h"

#include "core/platform/text.h"

namespace tabrix::core::reader {

namespace {

const char* VisibilityName(ExcelSheetVisibility visibility) {
  switch (visibility) {
    case ExcelSheetVisibility::Hidden:
      return "Hidden";
    case ExcelSheetVisibility::VeryHidden:
      return "VeryHidden";
    // Any value other than Hidden and VeryHidden reads as Visible.
    default:
      return "Visible";
  }
}

}  // namespace

std::string FormatSheet(std::string_view type_name, int32_t index, std::string_view name,
                        ExcelSheetVisibility visibility, bool is_date1904) {
  std::string text(type_name);
  text += " { Index = ";
  text += text::Decimal(index);
  text += ", Name = ";
  text += name;
  text += ", Visibility = ";
  text += VisibilityName(visibility);
  text += ", IsDate1904 = ";
  text += text::Bool(is_date1904);
  text += " }";
  return text;
}

}  // namespace tabrix::core::reader
