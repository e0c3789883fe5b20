#include "core/writer/serial_row_writer.h"

#include "core/cells/excel_date_serial.h"
#include "core/writer/cell_style.h"

namespace tabrix::core::writer {

namespace {

namespace ExcelDateSerial = cells::ExcelDateSerial;

// The column's own style wins over the one the value asks for.
int32_t StyleOr(int32_t column_style, int32_t style) noexcept {
  return column_style == CellStyle::kDefaultStyleId ? style : column_style;
}

}  // namespace

// Dates written into an unstyled column still have to read as dates.
void SerialRowWriter::WriteDateTime(DateTime value) {
  const int32_t style = StyleOr(BeginCell(), CellStyle::kDateStyleId);
  WriteNumberCell(ExcelDateSerial::ToSerial(value, date1904_), style);
}

void SerialRowWriter::WriteDateOnly(DateOnly value) {
  const int32_t style = StyleOr(BeginCell(), CellStyle::kDateStyleId);
  WriteNumberCell(ExcelDateSerial::ToSerial(value, date1904_), style);
}

void SerialRowWriter::WriteTimeSpan(TimeSpan value) {
  const int32_t style = BeginCell();
  WriteNumberCell(ExcelDateSerial::FromTimeSpan(value), style);
}

void SerialRowWriter::WriteDateTimeStyled(DateTime value, int32_t style) {
  const int32_t cell_style = StyleOr(BeginCell(), style);
  WriteNumberCell(ExcelDateSerial::ToSerial(value, date1904_), cell_style);
}

void SerialRowWriter::WriteTimeSpanStyled(TimeSpan value, int32_t style) {
  const int32_t cell_style = StyleOr(BeginCell(), style);
  WriteNumberCell(ExcelDateSerial::FromTimeSpan(value), cell_style);
}

}  // namespace tabrix::core::writer
