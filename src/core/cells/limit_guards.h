// Throw helpers for the sheet-size limits, shared by readers and writers so
// every component reports them with the same names and values.
#pragma once

#include <cstdint>
#include <string>

namespace tabrix::core::cells {

struct LimitGuards {
  static constexpr int32_t kMaxColumns = 16'384;
  static constexpr int32_t kMaxRows = 1'048'576;
  static constexpr int32_t kMaxCellTextChars = 32'767;

  [[noreturn]] static void ThrowColumns(int64_t column);
  [[noreturn]] static void ThrowRows(int64_t value);
  [[noreturn]] static void ThrowCellTextTooLong(int64_t length, const std::string& param_name);
};

}  // namespace tabrix::core::cells
