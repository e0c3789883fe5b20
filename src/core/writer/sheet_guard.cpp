/*
 * Enforces the ordering rule for column styles and keeps the per-column style list that a sheet
 * writer passes in.
 */
#include "core/writer/sheet_guard.h"

#include <string>

#include "core/platform/errors.h"

namespace tabrix::core::writer {

void SheetGuard::CheckColumnStyle(SheetState state, std::string_view sheet_writer_type) {
  if (state == SheetState::NoRowStarted) return;
  if (state == SheetState::RowsStarted) throw InvalidOperationException(std::string(kColumnStyleAfterRows));
  // Any state other than the two above is refused as disposed.
  throw ObjectDisposedException(std::string(sheet_writer_type));
}

void SheetGuard::SetColumnStyle(std::vector<int32_t>& column_styles, SheetState state,
                                std::string_view sheet_writer_type, int32_t column_index, int32_t max_columns,
                                int32_t style_id, int32_t style_count) {
  WriterValidation::CheckColumnStyleArguments(column_index, max_columns, style_id, style_count);
  CheckColumnStyle(state, sheet_writer_type);
  if (static_cast<size_t>(column_index) >= column_styles.size()) {
    // Grows the list to cover the column and fills the gap with -1; setting column 5 on an empty
    // list leaves columns 0 to 4 at -1.
    column_styles.resize(static_cast<size_t>(column_index) + 1, -1);
  }
  column_styles[static_cast<size_t>(column_index)] = style_id;
}

}  // namespace tabrix::core::writer
