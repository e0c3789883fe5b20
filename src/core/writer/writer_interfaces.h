// The streaming interfaces every writer family implements and the C interface
// drives: a workbook hands out one sheet at a time, a sheet one row at a time,
// and a row places cells left to right, each write advancing one column.
// Writers are handed out as shared pointers, so a caller that keeps one past
// its end gets the object-disposed error, never a dangling object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform/date_time.h"
#include "core/writer/cell_style.h"

namespace tabrix::core::writer {

class IRowWriter {
 public:
  virtual ~IRowWriter() = default;

  // Absent text writes a blank cell. Text is UTF-8; malformed bytes become U+FFFD.
  virtual void WriteString(std::optional<std::string_view> text) = 0;
  // UTF-8 bytes, copied as they are when they need no escaping.
  virtual void WriteUtf8(std::span<const uint8_t> bytes) = 0;
  virtual void WriteBoolean(bool value) = 0;
  virtual void WriteDateTime(DateTime value) = 0;
  virtual void WriteDateOnly(DateOnly value) = 0;
  virtual void WriteTimeSpan(TimeSpan value) = 0;
  virtual void Write(int64_t value) = 0;
  virtual void Write(double value) = 0;

  // The typed writes of a value that may be absent: an absent one passes over
  // its cell. A family that declares one of the names above brings these in
  // with a using-declaration.
  void WriteBoolean(std::optional<bool> value) { value ? WriteBoolean(*value) : Skip(); }
  void WriteDateTime(std::optional<DateTime> value) { value ? WriteDateTime(*value) : Skip(); }
  void WriteDateOnly(std::optional<DateOnly> value) { value ? WriteDateOnly(*value) : Skip(); }
  void WriteTimeSpan(std::optional<TimeSpan> value) { value ? WriteTimeSpan(*value) : Skip(); }
  void Write(std::optional<int64_t> value) { value ? Write(*value) : Skip(); }
  void Write(std::optional<double> value) { value ? Write(*value) : Skip(); }

  // As WriteDateTime and WriteTimeSpan, with style in place of the built-in
  // choice (date style, no style) when the column has no style of its own.
  // Families without cell styles keep these defaults.
  virtual void WriteDateTimeStyled(DateTime value, int32_t style) {
    (void)style;
    WriteDateTime(value);
  }
  virtual void WriteTimeSpanStyled(TimeSpan value, int32_t style) {
    (void)style;
    WriteTimeSpan(value);
  }

  // Ends the row; a second call does nothing.
  virtual void Dispose() = 0;

 protected:
  // A typed write without a value: the checks of a write, then the next column.
  virtual void Skip() = 0;
};

class ISheetWriter {
 public:
  virtual ~ISheetWriter() = default;

  virtual std::shared_ptr<IRowWriter> StartRow() = 0;
  // Only before the first row; a later call for the same column replaces it.
  virtual void SetColumnStyle(int32_t column_index, int32_t style_id) = 0;
  virtual void End() = 0;
  virtual void Dispose() = 0;
};

class IWorkbookWriter {
 public:
  virtual ~IWorkbookWriter() = default;

  // Every sheet is written visible.
  virtual std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) = 0;
  // Ends a still-open sheet, writes what the format still needs and completes
  // the output; marked ended first, so a failing end is not retried.
  virtual void End() = 0;
  // 0 default, 1 built-in date, then registered styles in order of first
  // registration; an equal style gets the same id.
  virtual int32_t AddStyle(const CellStyle& style) = 0;
  // After a successful End releases the output; otherwise abandons it.
  virtual void Dispose() = 0;
};

}  // namespace tabrix::core::writer
