// A sheet's rows read through row views, printed so that a test compares one
// string: "[column:text ...]" per row, then the status that ended the rows
// and its message when it was no end.
#pragma once

#include <cstdint>
#include <string>

#include "support/last_error.h"
#include "tabrix.h"

namespace tabrix::test {

enum class ViewsForm {
  kText,          // column:text
  kKindAndText,   // column:kind:text
  kDateKindOnly,  // column:3 for a DATE cell, else column:0
};

inline std::string ViewsText(int64_t workbook, ViewsForm form, int32_t sheet = 0) {
  int64_t cursor = 0;
  if (xl_rows_open(workbook, sheet, &cursor) != XL_OK) return "open failed: " + LastError();
  std::string out;
  xl_row_view view;
  int32_t status;
  while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) {
    out += "[";
    for (int32_t i = 0; i < view.cell_count; ++i) {
      const xl_cell& cell = view.cells[i];
      out += (i != 0 ? " " : "") + std::to_string(cell.column) + ":";
      if (form == ViewsForm::kDateKindOnly) {
        out += cell.kind == XL_CELL_DATE ? "3" : "0";
        continue;
      }
      if (form == ViewsForm::kKindAndText) out += std::to_string(cell.kind) + ":";
      out.append(cell.text, static_cast<size_t>(cell.length));
    }
    out += "]";
  }
  if (status != XL_END) out += "status " + std::to_string(status) + ": " + LastError();
  xl_rows_close(cursor);
  return out;
}

}  // namespace tabrix::test
