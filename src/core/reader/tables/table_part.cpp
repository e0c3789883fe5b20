/*
 * Validates one table's range, header and totals counts and column names against the sheet limits,
 * and converts between A1 cell references and zero-based indices. Create is the only way to build
 * a TablePart, so every instance has passed its checks; ThrowMalformed gives the range, count and
 * column failures one sentence form.
 */
#include "core/reader/tables/table_part.h"

#include <charconv>

#include "core/cells/column_letters.h"
#include "core/cells/limit_guards.h"
#include "core/platform/errors.h"
#include "core/reader/value_parsing/utf8_integer.h"

namespace tabrix::core::reader::tables {

namespace {

// Builds, e.g., "Table 'T1' is malformed: its range lies outside the sheet."
[[noreturn]] void ThrowMalformed(const std::string& name, std::string_view reason) {
  std::string message = "Table '";
  message += name;
  message += "' is malformed: ";
  message += reason;
  message += '.';
  throw InvalidDataException(std::move(message));
}

}  // namespace

TablePart TablePart::Create(int32_t sheet_index, int32_t id, std::string name, int32_t first_row,
                            int32_t first_column, int32_t last_row, int32_t last_column,
                            int32_t header_row_count, int32_t totals_row_count,
                            std::vector<std::string> columns, std::optional<std::string> style_name) {
  if (name.empty()) throw InvalidDataException("A table has no name.");
  // Checks run in order (name, range, row counts, column count) and the first failure throws.
  // Bounds are zero-based and inclusive, so a one-cell table has first equal to last.
  if (first_row < 0 || first_row > last_row || last_row >= cells::LimitGuards::kMaxRows || first_column < 0 ||
      first_column > last_column || last_column >= cells::LimitGuards::kMaxColumns) {
    ThrowMalformed(name, "its range lies outside the sheet");
  }
  // 64-bit so no count, however hostile, can wrap the sum.
  const int64_t rows = int64_t{last_row} - first_row + 1;
  // Each count must be 0 or 1, and together they must fit the rows: a one-row range with both a
  // header and a totals row needs 2 rows and fails.
  if (header_row_count < 0 || header_row_count > 1 || totals_row_count < 0 || totals_row_count > 1 ||
      int64_t{header_row_count} + totals_row_count > rows) {
    ThrowMalformed(name, "its header and totals row counts do not fit its range");
  }
  // One name per column: a range from column 1 (B) to column 3 (D) needs exactly 3 names.
  if (static_cast<int64_t>(columns.size()) != int64_t{last_column} - first_column + 1) {
    ThrowMalformed(name, "its column count does not match its range");
  }
  // sheet_index and id are stored unchecked; ExcelTableList::Build checks the sheet index against
  // the workbook's sheets.
  TablePart part;
  part.sheet_index_ = sheet_index;
  part.id_ = id;
  part.name_ = std::move(name);
  part.first_row_ = first_row;
  part.first_column_ = first_column;
  part.last_row_ = last_row;
  part.last_column_ = last_column;
  part.header_row_count_ = header_row_count;
  part.totals_row_count_ = totals_row_count;
  part.columns_ = std::move(columns);
  part.style_name_ = std::move(style_name);
  return part;
}

bool TablePart::TryParseCellRef(std::string_view ref, int32_t* row, int32_t* column) noexcept {
  size_t i = 0;
  int32_t col = 0;
  // Upper-case letters only, read as bijective base 26: "AB" gives 1*26+2 = 28, column index 27.
  // The bound is tested after each letter, so a long run of letters cannot overflow col.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + (ref[i] - 'A' + 1);
    if (col > cells::LimitGuards::kMaxColumns) return false;
    ++i;
  }
  // A reference without letters, such as "12", is refused.
  if (i == 0) return false;
  int32_t number = 0;
  // The rest must parse as an Int32 of at least 1, so "A0" fails. "B12": col 2, number 12, giving
  // row 11, column 1.
  if (!value_parsing::Utf8Integer::TryParseWholeInt32(ref.substr(i), &number) || number < 1) return false;
  *row = number - 1;
  *column = col - 1;
  return true;
}

std::string TablePart::FormatRange(int32_t first_row, int32_t first_column, int32_t last_row,
                                   int32_t last_column) {
  // XFD1048576:XFD1048576 is 21 bytes.
  char buffer[32];
  std::span<char> span(buffer);
  size_t n = static_cast<size_t>(cells::ColumnLetters::Write(span, first_column));
  // Rows are written 1-based, widened to 64 bits so adding 1 cannot overflow; (0, 0, 9, 2) gives
  // "A1:C10".
  n += std::to_chars(buffer + n, buffer + sizeof(buffer), int64_t{first_row} + 1).ptr - (buffer + n);
  buffer[n++] = ':';
  n += static_cast<size_t>(cells::ColumnLetters::Write(span.subspan(n), last_column));
  n += std::to_chars(buffer + n, buffer + sizeof(buffer), int64_t{last_row} + 1).ptr - (buffer + n);
  return std::string(buffer, n);
}

}  // namespace tabrix::core::reader::tables
