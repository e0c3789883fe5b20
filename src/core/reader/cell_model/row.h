// The current row of an enumerator as a view over its accumulator and the
// regions cell text may live in. Never stored: everything it refers to is
// valid only until the enumerator's next MoveNext or disposal.
#pragma once

#include <cstdint>
#include <span>

#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/cell_value.h"

namespace tabrix::core::reader::cell_model {

class SharedStringSlots;
class Utf8StringCache;

class Row {
 public:
  int32_t Count() const noexcept { return static_cast<int32_t>(Cells.size()); }

  // The cell of descriptor index (0 <= index < Count()).
  CellValue GetCell(int32_t index) const;

  SharedStringSlots* SharedStringCache = nullptr;
  Utf8StringCache* InternCache = nullptr;
  std::span<const CellDesc> Cells;
  std::span<const uint8_t> RowText;
  std::span<const uint8_t> SharedStrings;
  std::span<const uint8_t> Source;
};

}  // namespace tabrix::core::reader::cell_model
