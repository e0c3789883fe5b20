#include "core/writer/xls/xls_row_writer.h"

#include "core/cells/excel_date_serial.h"
#include "core/platform/errors.h"
#include "core/writer/xls/xls_sheet_writer.h"

namespace tabrix::core::writer::xls {

void XlsRowWriter::CheckOpen() const {
  if (disposed_) throw ObjectDisposedException(std::string(kTypeName));
}

void XlsRowWriter::Skip() {
  CheckOpen();
  XlsSheetWriter::CheckColumn(column_);
  ++column_;
}

void XlsRowWriter::WriteText(std::string_view text) {
  sheet_.WriteText(row_, column_, text);
  ++column_;
}

void XlsRowWriter::WriteString(std::optional<std::string_view> text) {
  CheckOpen();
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

void XlsRowWriter::WriteDateTime(DateTime value) {
  CheckOpen();
  XlsSheetWriter::CheckColumn(column_);
  sheet_.WriteDate(row_, column_, cells::ExcelDateSerial::ToSerial(value, sheet_.Date1904()));
  ++column_;
}

void XlsRowWriter::WriteDateTimeStyled(DateTime value, int32_t style) {
  CheckOpen();
  XlsSheetWriter::CheckColumn(column_);
  sheet_.WriteNumberStyledOr(row_, column_, cells::ExcelDateSerial::ToSerial(value, sheet_.Date1904()), style);
  ++column_;
}

void XlsRowWriter::WriteDateOnly(DateOnly value) {
  CheckOpen();
  XlsSheetWriter::CheckColumn(column_);
  sheet_.WriteDate(row_, column_, cells::ExcelDateSerial::ToSerial(value, sheet_.Date1904()));
  ++column_;
}

void XlsRowWriter::WriteTimeSpan(TimeSpan value) {
  CheckOpen();
  sheet_.WriteStyledNumber(row_, column_, cells::ExcelDateSerial::FromTimeSpan(value));
  ++column_;
}

void XlsRowWriter::WriteTimeSpanStyled(TimeSpan value, int32_t style) {
  CheckOpen();
  sheet_.WriteNumberStyledOr(row_, column_, cells::ExcelDateSerial::FromTimeSpan(value), style);
  ++column_;
}

void XlsRowWriter::Write(int64_t value) {
  CheckOpen();
  sheet_.WriteStyledNumber(row_, column_, static_cast<double>(value));
  ++column_;
}

void XlsRowWriter::Write(double value) {
  CheckOpen();
  sheet_.WriteStyledNumber(row_, column_, value);
  ++column_;
}

void XlsRowWriter::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  sheet_.EndRow();
}

}  // namespace tabrix::core::writer::xls
