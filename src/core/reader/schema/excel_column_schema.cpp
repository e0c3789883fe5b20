/*
 * Gives each column type its display name and prints a schema as "ExcelColumnSchema { Index = ...,
 * Name = ..., Type = ..., IsNullable = ... }"; an absent name prints as empty text.
 */
#include "core/reader/schema/excel_column_schema.h"

#include "core/platform/text.h"

namespace tabrix::core::reader::schema {

const char* ToString(ExcelColumnType type) noexcept {
  switch (type) {
    case ExcelColumnType::StringColumn: return "StringColumn";
    case ExcelColumnType::Int64Column: return "Int64Column";
    case ExcelColumnType::Float64Column: return "Float64Column";
    case ExcelColumnType::BoolColumn: return "BoolColumn";
    case ExcelColumnType::DateColumn: return "DateColumn";
    case ExcelColumnType::TimeColumn: return "TimeColumn";
    case ExcelColumnType::TimestampColumn: return "TimestampColumn";
  }
  // Reached only for a value outside the listed enumerators, such as an unknown integer cast to
  // the enum.
  return "?";
}

std::string ExcelColumnSchema::ToString() const {
  return "ExcelColumnSchema { Index = " + text::Decimal(Index) + ", Name = " + Name.value_or("") +
         ", Type = " + schema::ToString(Type) + ", IsNullable = " + text::Bool(IsNullable) + " }";
}

}  // namespace tabrix::core::reader::schema
