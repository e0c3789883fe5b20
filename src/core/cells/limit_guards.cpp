/*
 * Throws the shared limit exceptions for columns, rows and cell text, and checks buffer growth and
 * configured limits, throwing ExcelLimitExceededException when a value passes its bound.
 */
#include "core/cells/limit_guards.h"

#include <algorithm>
#include <limits>

#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::cells {

void LimitGuards::ThrowColumns(int64_t column) {
  // The column is zero-based, so one is added to report it as a count; rows are reported as
  // passed.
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

int32_t LimitGuards::CheckArrayLength(int64_t limit, std::string_view name, int64_t current_length,
                                      int64_t min_length, int64_t element_size) {
  int64_t doubled;
  // Doubling saturates at the int64 maximum instead of wrapping, so an oversized length fails the
  // checks below.
  if (__builtin_mul_overflow(current_length, int64_t{2}, &doubled)) {
    doubled = std::numeric_limits<int64_t>::max();
  }
  // For a length of 100, min_length 150 and 4-byte elements this gives 200 elements and 800 bytes.
  const int64_t new_length = std::max(doubled, min_length);
  int64_t bytes;
  if (__builtin_mul_overflow(new_length, element_size, &bytes)) {
    bytes = std::numeric_limits<int64_t>::max();
  }
  if (limit > 0 && bytes > limit) throw ExcelLimitExceededException(std::string(name), limit, bytes);
  if (new_length > kArrayMaxLength) throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, new_length);
  return static_cast<int32_t>(new_length);
}

void LimitGuards::CheckLimit(int64_t actual, int64_t limit, std::string_view name) {
  if (limit > 0 && actual > limit) throw ExcelLimitExceededException(std::string(name), limit, actual);
}

}  // namespace tabrix::core::cells
