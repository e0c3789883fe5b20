#include "core/reader/cell_model/row.h"

#include "core/platform/errors.h"

namespace tabrix::core::reader::cell_model {

CellValue Row::GetCell(int32_t index) const {
  if (static_cast<uint32_t>(index) >= Cells.size()) throw IndexOutOfRangeException();
  const CellDesc& cell = Cells[static_cast<size_t>(index)];
  std::span<const uint8_t> region = cell.TextSource == kTextInRow             ? RowText
                                    : cell.TextSource == kTextInSharedStrings ? SharedStrings
                                                                              : Source;
  // A descriptor that points outside its region is a reader bug; fail rather
  // than read beyond the buffer.
  if (cell.TextSource > kTextInSource || cell.TextOffset < 0 || cell.TextLength < 0 ||
      static_cast<uint64_t>(cell.TextOffset) + static_cast<uint64_t>(cell.TextLength) >
          region.size())
    throw IndexOutOfRangeException();
  return CellValue(cell,
                   region.subspan(static_cast<size_t>(cell.TextOffset),
                                  static_cast<size_t>(cell.TextLength)),
                   SharedStringCache, InternCache);
}

}  // namespace tabrix::core::reader::cell_model
