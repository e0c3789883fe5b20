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

class WriterValidation {
 public:
  static constexpr int32_t kMaxSheetNameLength = 31;
  static constexpr std::string_view kNoSheetsXlsx = "An XLSX workbook must contain at least one sheet.";
  static constexpr std::string_view kNoSheets = "A workbook must contain at least one sheet.";

  // The four rules in order; each failure is an argument error on "name".
  static void ValidateSheetName(std::string_view name);

  // Adding a sheet after the name was found present: the writer's state, the
  // name rules, the open sheet, then duplicates; on success the name joins names.
  static void CheckAddSheet(std::string_view name, bool writer_ended, std::string_view writer_type,
                            bool sheet_active, std::string_view sheet_writer_type, SheetNameSet& names);

  static void CheckStartRow(SheetState state, bool row_open, std::string_view sheet_writer_type,
                            std::string_view row_writer_type);
  static void CheckEndSheet(SheetState state, bool row_open, std::string_view sheet_writer_type,
                            std::string_view row_writer_type);

  // The first two steps of every cell write; the column is left untouched.
  static void CheckCellWrite(bool row_disposed, std::string_view row_writer_type, int32_t column,
                             int32_t max_columns);

  // The index and id checks SetColumnStyle makes before the state guard.
  static void CheckColumnStyleArguments(int32_t column_index, int32_t max_columns, int32_t style_id,
                                        int32_t style_count);
};

}  // namespace tabrix::core::writer
