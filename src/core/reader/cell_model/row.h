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

  // The cell of descriptor index (0 <= index < Count()). Inline: typed
  // parses and aggregations take every cell of every row through it.
  CellValue GetCell(int32_t index) const {
    if (static_cast<uint32_t>(index) >= Cells.size()) ThrowOutOfRange();
    const CellDesc& cell = Cells[static_cast<size_t>(index)];
    std::span<const uint8_t> region = RegionOf(cell);
    // A descriptor that points outside its region is a reader bug; fail
    // rather than read beyond the buffer.
    if (cell.TextSource > kTextInSource || cell.TextOffset < 0 || cell.TextLength < 0 ||
        static_cast<uint64_t>(cell.TextOffset) + static_cast<uint64_t>(cell.TextLength) > region.size())
      ThrowOutOfRange();
    return CellValue(cell, region.subspan(static_cast<size_t>(cell.TextOffset), static_cast<size_t>(cell.TextLength)),
                     SharedStringCache, InternCache);
  }

  // The text area a descriptor's offset counts in; a location past the
  // known ones names the source, and GetCell rejects it.
  std::span<const uint8_t> RegionOf(const CellDesc& cell) const noexcept {
    return cell.TextSource == kTextInRow             ? RowText
           : cell.TextSource == kTextInSharedStrings ? SharedStrings
                                                     : Source;
  }

  SharedStringSlots* SharedStringCache = nullptr;
  Utf8StringCache* InternCache = nullptr;
  std::span<const CellDesc> Cells;
  std::span<const uint8_t> RowText;
  std::span<const uint8_t> SharedStrings;
  std::span<const uint8_t> Source;
  // At least the sum of the cells' text lengths when the reader knows such a
  // bound without a pass over the cells (a CSV record's byte length); -1
  // otherwise. Lets the row blob writer skip its sizing pass.
  int64_t TextBytesBound = -1;

 private:
  [[noreturn]] static void ThrowOutOfRange();
};

}  // namespace tabrix::core::reader::cell_model
