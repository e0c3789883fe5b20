// A sheet's rows read through row views (or one all-rows blob), printed so
// that a test compares one string: "[column:text ...]" per row, then the
// status that ended the rows and its message when it was no end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/last_error.h"
#include "tabrix.h"

namespace tabrix::test {

enum class ViewsForm {
  kText,          // column:text
  kKindAndText,   // column:kind:text
  kDateKindOnly,  // column:3 for a DATE cell, else column:0
};

inline void AppendCellText(std::string& out, ViewsForm form, int32_t column, int32_t kind, const char* text,
                           int32_t length) {
  out += std::to_string(column) + ":";
  if (form == ViewsForm::kDateKindOnly) {
    out += kind == XL_CELL_DATE ? "3" : "0";
    return;
  }
  if (form == ViewsForm::kKindAndText) out += std::to_string(kind) + ":";
  out.append(text, static_cast<size_t>(length));
}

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
      if (i != 0) out += " ";
      AppendCellText(out, form, cell.column, cell.kind, cell.text, cell.length);
    }
    out += "]";
  }
  if (status != XL_END) out += "status " + std::to_string(status) + ": " + LastError();
  xl_rows_close(cursor);
  return out;
}

// The same print of the sheet's rows read as one all-rows blob.
inline std::string BlobText(int64_t workbook, ViewsForm form, int32_t sheet = 0) {
  int64_t cursor = 0;
  if (xl_rows_open(workbook, sheet, &cursor) != XL_OK) return "open failed: " + LastError();
  int32_t length = 0;
  int32_t status = xl_rows_read_all_blob(cursor, nullptr, 0, &length);
  std::vector<uint8_t> blob(static_cast<size_t>(length));
  if (status == XL_E_BUFFER_TOO_SMALL) status = xl_rows_read_all_blob(cursor, blob.data(), length, &length);
  std::string out;
  if (status != XL_OK) out = "status " + std::to_string(status) + ": " + LastError();
  xl_rows_close(cursor);
  if (status != XL_OK) return out;
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, blob.data() + at, 4);
    return v;
  };
  size_t p = 4;
  for (int32_t r = 0; r < i32(0); ++r) {
    const size_t next = p + 4 + static_cast<size_t>(i32(p));
    p += 4;
    const int32_t cells = i32(p);
    p += 4;
    out += "[";
    for (int32_t i = 0; i < cells; ++i) {
      if (i != 0) out += " ";
      const int32_t text_length = i32(p + 8);
      AppendCellText(out, form, i32(p), i32(p + 4), reinterpret_cast<const char*>(blob.data() + p + 12), text_length);
      p += 12 + static_cast<size_t>(text_length);
    }
    out += "]";
    p = next;
  }
  return out;
}

}  // namespace tabrix::test
