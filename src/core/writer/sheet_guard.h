// Column styles apply to every later cell of a column, so they are accepted
// only before the first row.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/writer/writer_validation.h"

namespace tabrix::core::writer {

namespace SheetGuard {

inline constexpr std::string_view kColumnStyleAfterRows =
    "SetColumnStyle/SetColumnWidth must be called before the first row is started.";

void CheckColumnStyle(SheetState state, std::string_view sheet_writer_type);
// Checks the arguments, then the sheet's state, then records the style;
// -1 in column_styles marks a column without one.
void SetColumnStyle(std::vector<int32_t>& column_styles, SheetState state, std::string_view sheet_writer_type,
                    int32_t column_index, int32_t max_columns, int32_t style_id, int32_t style_count);
// The style recorded for a column, or 0 (the default) where none was.
inline int32_t ColumnStyle(const std::vector<int32_t>& column_styles, int32_t column) noexcept {
  return static_cast<size_t>(column) < column_styles.size() && column_styles[column] > 0 ? column_styles[column] : 0;
}

}  // namespace SheetGuard

}  // namespace tabrix::core::writer
