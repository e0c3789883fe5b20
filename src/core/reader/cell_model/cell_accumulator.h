// Collects the current row as cell descriptors plus the text bytes that live
// nowhere else. Both arrays are rented once per enumerator and reused for
// every row, so a row costs no allocation in steady state. Readers append
// text and descriptors through the fields directly, keeping the steps of
// AppendCell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/cells/limit_guards.h"
#include "core/platform/array_pool.h"
#include "core/reader/cell_model/cell_desc.h"

namespace tabrix::core::reader::cell_model {

// Error codes of AddError (those of the binary formats) that readers give
// number cells holding no finite number.
inline constexpr uint8_t kErrorValue = 0x0F;  // "#VALUE!": text that is no number
inline constexpr uint8_t kErrorNum = 0x24;    // "#NUM!": NaN or an infinity

class CellAccumulator {
 public:
  static constexpr int32_t kInitialTextBytes = 4096;
  static constexpr int32_t kInitialCells = 32;

  // max_bytes of 0 or less sets no limit.
  CellAccumulator(int32_t max_bytes, std::string limit_name);
  CellAccumulator(const CellAccumulator&) = delete;
  CellAccumulator& operator=(const CellAccumulator&) = delete;

  // Start of every row; the arrays stay.
  void Reset() noexcept {
    Count = 0;
    TextLength = 0;
    LastColumn = -1;
    InOrder = true;
    dead_text_ = 0;
  }

  void AppendByte(uint8_t b) {
    if (static_cast<size_t>(TextLength) + 1 > Text.size()) GrowText(TextLength + 1);
    Text[static_cast<size_t>(TextLength++)] = b;
  }
  // Appends bytes to the row text; returns their offset there.
  int32_t AppendText(std::span<const uint8_t> bytes);
  // Appends the text of a BIFF error code; returns its length.
  int32_t AppendErrorText(uint8_t code);

  void AddBool(int32_t column, int32_t style, bool value);
  void AddError(int32_t column, int32_t style, uint8_t code);

  // The one way a descriptor enters the row: checks the column, grows the
  // array and tracks whether columns still strictly ascend. A cell for a
  // column the row already holds replaces that one where it stands, so a
  // row holds each column once however often a file writes it; the text of
  // the replaced cell is given back once such text outweighs the live text.
  // The cell's own text must already be appended.
  void AppendCell(const CellDesc& cell) {
    if (static_cast<uint32_t>(cell.Column) >= static_cast<uint32_t>(cells::LimitGuards::kMaxColumns))
      cells::LimitGuards::ThrowColumns(cell.Column);
    if (cell.Column <= LastColumn || !InOrder) [[unlikely]] {
      AppendOutOfOrder(cell);
      return;
    }
    if (static_cast<size_t>(Count) == Cells.size()) GrowCells();
    LastColumn = cell.Column;
    Cells[static_cast<size_t>(Count++)] = cell;
  }

  // Makes room for at least minimum_length text bytes.
  void GrowText(int64_t minimum_length);
  void GrowCells();
  // Room for a row of known width, capped at what MaxBytes allows.
  void EnsureCellCapacity(int32_t hint);
  // Puts the row in column order with each column once, the cell that came
  // last for a column replacing the earlier ones. Costs nothing while the
  // columns strictly ascend, O(n log n) in the distinct columns otherwise.
  void OrderColumns() {
    if (!InOrder) [[unlikely]] SortColumns();
  }

  std::span<const CellDesc> UsedCells() const noexcept {
    return {Cells.data(), static_cast<size_t>(Count)};
  }
  std::span<const uint8_t> UsedText() const noexcept {
    return {Text.data(), static_cast<size_t>(TextLength)};
  }

  // Returns both arrays to their pools; harmless to repeat.
  void Dispose() noexcept;

  std::string LimitName;
  PooledArray<uint8_t> Text;
  PooledArray<CellDesc> Cells;
  int32_t MaxBytes;
  int32_t LastColumn = -1;
  int32_t Count = 0;
  int32_t TextLength = 0;
  bool InOrder = true;

 private:
  void AppendOutOfOrder(const CellDesc& cell);
  void SortColumns();
  void MaybeCompactText();
  // Moves the live row text together, dropping what replaced cells left.
  void CompactText();

  // Out-of-order rows only: the index in Cells of each column's cell, valid
  // where Cells at that index holds that column (so never cleared).
  std::vector<int32_t> column_slots_;
  // Bytes of the row text that only replaced cells used.
  int64_t dead_text_ = 0;
  std::vector<int32_t> text_order_;
};

}  // namespace tabrix::core::reader::cell_model
