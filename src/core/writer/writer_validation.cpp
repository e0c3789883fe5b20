/*
 * Argument and state checks shared by the writer families; each throws the platform's exception
 * for the first rule that is broken. SheetNameSet remembers sheet names case-insensitively, so
 * duplicates can be refused.
 */
#include "core/writer/writer_validation.h"

#include "core/cells/limit_guards.h"
#include "core/cells/number_text.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"

namespace tabrix::core::writer {

// Keys are case-folded, so "Data" and "DATA" count as the same name, and Add reports false for the
// second.
bool SheetNameSet::Add(std::string_view name) { return keys_.insert(text::FoldCase(name)).second; }

bool SheetNameSet::Contains(std::string_view name) const { return keys_.count(text::FoldCase(name)) != 0; }

void WriterValidation::ValidateSheetName(std::string_view name) {
  // Length is counted in UTF-16 units, so a character outside the basic plane counts as two toward
  // the limit.
  size_t units = utf8::Utf16Length(name);
  if (units < 1 || units > static_cast<size_t>(kMaxSheetNameLength)) {
    throw ArgumentException("Sheet names must be 1 to 31 characters.", "name");
  }
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos) {
    throw ArgumentException("Sheet names cannot contain : \\ / ? * [ or ].", "name");
  }
  // The length check has already refused an empty name, so front and back have a byte to read.
  if (name.front() == '\'' || name.back() == '\'') {
    throw ArgumentException("Sheet names cannot begin or end with an apostrophe.", "name");
  }
  size_t i = 0;
  // Walks the code points, advancing by each one's encoded length, to refuse C0 control characters
  // and the two noncharacters.
  while (i < name.size()) {
    size_t len;
    char32_t c = utf8::DecodeOne(name, i, &len);
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      throw ArgumentException("Sheet names cannot contain control characters, U+FFFE or U+FFFF.", "name");
    }
    i += len;
  }
}

void WriterValidation::CheckAddSheet(std::string_view name, bool writer_ended, std::string_view writer_type,
                                     bool sheet_active, std::string_view sheet_writer_type,
                                     SheetNameSet& names) {
  // Checks run in this order: ended writer, the name itself, an open sheet, then a duplicate. The
  // name is recorded only when all of them pass, so a refused call does not reserve it.
  if (writer_ended) throw ObjectDisposedException(std::string(writer_type));
  ValidateSheetName(name);
  if (sheet_active) {
    throw InvalidOperationException("The previous " + std::string(sheet_writer_type) +
                                    " must be ended before adding a new sheet.");
  }
  if (!names.Add(name)) {
    throw InvalidOperationException("A sheet named '" + std::string(name) +
                                    "' already exists in this workbook.");
  }
}

void WriterValidation::CheckStartRow(SheetState state, bool row_open, std::string_view sheet_writer_type,
                                     std::string_view row_writer_type) {
  if (state == SheetState::Ended) throw ObjectDisposedException(std::string(sheet_writer_type));
  // A row still open refuses a new row here, just as CheckEndSheet refuses ending the sheet.
  if (row_open) {
    throw InvalidOperationException("The previous " + std::string(row_writer_type) +
                                    " must be disposed before starting a new row.");
  }
}

void WriterValidation::CheckEndSheet(SheetState state, bool row_open, std::string_view sheet_writer_type,
                                     std::string_view row_writer_type) {
  if (state == SheetState::Ended) throw ObjectDisposedException(std::string(sheet_writer_type));
  if (row_open) {
    throw InvalidOperationException("The active " + std::string(row_writer_type) +
                                    " must be disposed before ending the sheet.");
  }
}

void WriterValidation::CheckCellWrite(bool row_disposed, std::string_view row_writer_type, int32_t column,
                                      int32_t max_columns) {
  if (row_disposed) throw ObjectDisposedException(std::string(row_writer_type));
  // column is the one about to be written, so column == max_columns is the first one refused.
  if (column >= max_columns) cells::LimitGuards::ThrowColumns(column);
}

void WriterValidation::CheckColumnStyleArguments(int32_t column_index, int32_t max_columns, int32_t style_id,
                                                 int32_t style_count) {
  // The column is checked before the style, so a call wrong in both reports the column.
  if (column_index < 0 || column_index >= max_columns) {
    throw ArgumentOutOfRangeException("columnIndex", text::Decimal(column_index));
  }
  if (style_id < 0 || style_id >= style_count) {
    throw ArgumentOutOfRangeException("styleId", text::Decimal(style_id));
  }
}

void WriterValidation::ThrowNonFinite(std::string_view param_name, double value) {
  // The value is rendered with NumberText, so NaN or an infinity appears in the message as that
  // formatter writes it.
  throw ArgumentException("Cannot write non-finite value '" + cells::NumberText::ToString(value) +
                              "' to a spreadsheet cell.",
                          std::string(param_name));
}

}  // namespace tabrix::core::writer
