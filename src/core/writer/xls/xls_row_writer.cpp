/*
 * Row handle methods: each write checks the handle is open, places one cell at the current column
 * through the sheet and moves one column right. Numbers take the column's style through BeginCell;
 * text and booleans leave the style and the column check to the sheet. Disposing ends the row on
 * the sheet once.
 */
#include "core/writer/xls/xls_row_writer.h"

#include "core/platform/errors.h"
#include "core/writer/xls/xls_sheet_writer.h"

namespace tabrix::core::writer::xls {

void XlsRowWriter::CheckOpen() const {
  if (disposed_) throw ObjectDisposedException(std::string(kTypeName));
}

// Rejects a closed handle or a column past the limit before any bytes are written, then hands back
// the column's style.
int32_t XlsRowWriter::BeginCell() {
  CheckOpen();
  XlsSheetWriter::CheckColumn(column_);
  return sheet_.ColumnStyle(column_);
}

void XlsRowWriter::WriteNumberCell(double value, int32_t style) {
  sheet_.WriteNumber(row_, column_, value, style);
  ++column_;
}

void XlsRowWriter::Skip() {
  BeginCell();
  ++column_;
}

void XlsRowWriter::WriteText(std::string_view text) {
  sheet_.WriteText(row_, column_, text);
  ++column_;
}

void XlsRowWriter::WriteString(std::optional<std::string_view> text) {
  CheckOpen();
  // A null string leaves the cell empty but still uses up its column.
  if (!text) {
    ++column_;
    return;
  }
  WriteText(*text);
}

void XlsRowWriter::WriteUtf8(std::span<const uint8_t> bytes) {
  CheckOpen();
  WriteText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void XlsRowWriter::WriteBoolean(bool value) {
  CheckOpen();
  sheet_.WriteBoolean(row_, column_, value);
  ++column_;
}

void XlsRowWriter::Write(int64_t value) {
  const int32_t style = BeginCell();
  WriteNumberCell(static_cast<double>(value), style);
}

void XlsRowWriter::Write(double value) {
  const int32_t style = BeginCell();
  WriteNumberCell(value, style);
}

void XlsRowWriter::Dispose() {
  // A second Dispose does nothing, so EndRow runs once for each Reset.
  if (disposed_) return;
  disposed_ = true;
  sheet_.EndRow();
}

}  // namespace tabrix::core::writer::xls
