// Column letters of A1 references ("A" to "XFD"), used by the writers' cell
// markup and by the readers' table ranges alike.
#pragma once

#include <cstdint>
#include <span>

namespace tabrix::core::cells {

namespace ColumnLetters {
// Letters of a zero-based column; returns their count. A column past the
// sheet's last is a limit error, a span too short an index error.
int32_t Write(std::span<uint8_t> span, int32_t column_index);
inline int32_t Write(std::span<char> span, int32_t column_index) {
  return Write({reinterpret_cast<uint8_t*>(span.data()), span.size()}, column_index);
}
}  // namespace ColumnLetters

}  // namespace tabrix::core::cells
