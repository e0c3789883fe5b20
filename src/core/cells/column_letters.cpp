/*
 * Writes the one to three A1 letters of a zero-based column into a byte span, after checking the
 * column limit and the span size.
 */
#include "core/cells/column_letters.h"

#include "core/cells/limit_guards.h"
#include "core/platform/errors.h"

namespace tabrix::core::cells {

int32_t ColumnLetters::Write(std::span<uint8_t> span, int32_t column_index) {
  // The unsigned cast sends negative indexes to the limit error too.
  if (static_cast<uint32_t>(column_index) >= static_cast<uint32_t>(LimitGuards::kMaxColumns)) {
    LimitGuards::ThrowColumns(column_index);
  }
  uint32_t i = static_cast<uint32_t>(column_index);
  int32_t count = i < 26 ? 1 : i < 702 ? 2 : 3;
  if (span.size() < static_cast<size_t>(count)) throw IndexOutOfRangeException();
  if (count == 1) {
    span[0] = static_cast<uint8_t>('A' + i);
  } else if (count == 2) {
    i -= 26;
    span[0] = static_cast<uint8_t>('A' + i / 26);
    span[1] = static_cast<uint8_t>('A' + i % 26);
  } else {
    // Column 702 gives 0 here, written as AAA.
    i -= 702;
    span[0] = static_cast<uint8_t>('A' + i / 676);
    span[1] = static_cast<uint8_t>('A' + (i / 26) % 26);
    span[2] = static_cast<uint8_t>('A' + i % 26);
  }
  return count;
}

}  // namespace tabrix::core::cells
