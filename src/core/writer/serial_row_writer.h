// The row writer base of the spreadsheet formats (XLSX, XLSB, XLS), where a
// date or a time is a number cell holding its serial: the conversions and the
// choice of style live here once, and a format gives only its cell checks and
// its number cell.
#pragma once

#include <cstdint>

#include "core/writer/writer_interfaces.h"

namespace tabrix::core::writer {

class SerialRowWriter : public IRowWriter {
 public:
  using IRowWriter::WriteDateOnly;
  using IRowWriter::WriteDateTime;
  using IRowWriter::WriteTimeSpan;

  void WriteDateTime(DateTime value) final;
  void WriteDateOnly(DateOnly value) final;
  void WriteTimeSpan(TimeSpan value) final;
  void WriteDateTimeStyled(DateTime value, int32_t style) final;
  void WriteTimeSpanStyled(TimeSpan value, int32_t style) final;

 protected:
  explicit SerialRowWriter(bool date1904) noexcept : date1904_(date1904) {}

  // The checks every write makes before its value is converted, so a closed
  // row or a full one is reported ahead of a date the format refuses; returns
  // the column's style, 0 where none was set.
  virtual int32_t BeginCell() = 0;
  // A number cell in style at the current column, then the next column.
  virtual void WriteNumberCell(double value, int32_t style) = 0;

 private:
  bool date1904_;
};

}  // namespace tabrix::core::writer
