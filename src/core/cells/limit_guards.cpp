#include "core/cells/limit_guards.h"

#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::cells {

void LimitGuards::ThrowColumns(int64_t column) {
  throw ExcelLimitExceededException("Columns", kMaxColumns, column + 1);
}

void LimitGuards::ThrowRows(int64_t value) {
  throw ExcelLimitExceededException("Rows", kMaxRows, value);
}

void LimitGuards::ThrowCellTextTooLong(int64_t length, const std::string& param_name) {
  throw ArgumentException("Cell text exceeds Excel's " + text::Decimal(kMaxCellTextChars) +
                              "-character limit (" + text::Decimal(length) + " chars).",
                          param_name);
}

}  // namespace tabrix::core::cells
