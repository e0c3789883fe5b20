// Throw helpers and checks for the sheet-size limits, buffer growth and the
// configured limits, shared by readers and writers so every component reports
// them with the same names and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabrix::core::cells {

namespace LimitGuards {
inline constexpr int32_t kMaxColumns = 16'384;
inline constexpr int32_t kMaxRows = 1'048'576;
inline constexpr int32_t kMaxCellTextChars = 32'767;

[[noreturn]] void ThrowColumns(int64_t column);
[[noreturn]] void ThrowRows(int64_t value);
[[noreturn]] void ThrowCellTextTooLong(int64_t length, const std::string& param_name);

// Growth rule of every pooled buffer: the larger of twice the current length
// and min_length, checked in bytes against limit (named name) and in
// elements against "ArrayMaxLength".
int32_t CheckArrayLength(int64_t limit, std::string_view name, int64_t current_length,
                         int64_t min_length, int64_t element_size);
// A configured limit: ExcelLimitExceededException(name, limit, actual) when
// actual exceeds it; a limit of 0 or less switches it off.
void CheckLimit(int64_t actual, int64_t limit, std::string_view name);
}  // namespace LimitGuards

}  // namespace tabrix::core::cells
