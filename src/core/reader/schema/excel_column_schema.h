// Column types shared by schema inference and typed parsing; the numeric
// values are the XL_TYPE_* codes of the C interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tabrix::core::reader::schema {

enum class ExcelColumnType : int32_t {
  StringColumn = 0,
  Int64Column = 1,
  Float64Column = 2,
  BoolColumn = 3,
  DateColumn = 4,
  TimeColumn = 5,
  TimestampColumn = 6,
};

// One inferred column.
struct ExcelColumnSchema {
  int32_t Index = 0;
  std::optional<std::string> Name;  // absent without header text
  ExcelColumnType Type = ExcelColumnType::StringColumn;
  bool IsNullable = false;
};

}  // namespace tabrix::core::reader::schema
