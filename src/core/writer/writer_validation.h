// Checks and messages shared by every writer family, so each one refuses the
// same misuse with the same words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tabrix::core::writer {

// Sheet names of one workbook, compared ordinally ignoring case.
class SheetNameSet {
 public:
  // False when an equal name is already in the set.
  bool Add(std::string_view name);
  bool Contains(std::string_view name) const;
  size_t Count() const noexcept { return keys_.size(); }

 private:
  std::unordered_set<std::string> keys_;
};

// Sheet writer states of the spreadsheet families.
enum class SheetState : int32_t { NoRowStarted = 0, RowsStarted = 1, Ended = 2 };

namespace WriterValidation {

inline constexpr int32_t kMaxSheetNameLength = 31;
inline constexpr std::string_view kNoSheetsXlsx = "An XLSX workbook must contain at least one sheet.";
inline constexpr std::string_view kNoSheets = "A workbook must contain at least one sheet.";

// The four rules in order; each failure is an argument error on "name".
void ValidateSheetName(std::string_view name);

// Adding a sheet after the name was found present: the writer's state, the
// name rules, the open sheet, then duplicates; on success the name joins names.
void CheckAddSheet(std::string_view name, bool writer_ended, std::string_view writer_type,
                   bool sheet_active, std::string_view sheet_writer_type, SheetNameSet& names);

void CheckStartRow(SheetState state, bool row_open, std::string_view sheet_writer_type,
                   std::string_view row_writer_type);
void CheckEndSheet(SheetState state, bool row_open, std::string_view sheet_writer_type,
                   std::string_view row_writer_type);

// The first two steps of every cell write; the column is left untouched.
void CheckCellWrite(bool row_disposed, std::string_view row_writer_type, int32_t column,
                    int32_t max_columns);

// The index and id checks SetColumnStyle makes before the state guard.
void CheckColumnStyleArguments(int32_t column_index, int32_t max_columns, int32_t style_id,
                               int32_t style_count);

// A number cell's value must be finite in every format.
[[noreturn]] void ThrowNonFinite(std::string_view param_name, double value);

}  // namespace WriterValidation

}  // namespace tabrix::core::writer
