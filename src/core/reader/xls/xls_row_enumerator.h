// Streams the rows of one BIFF8 worksheet. Rows announced only by ROW
// records come out as empty rows. A sheet whose cell records keep to row
// order is streamed: a cell record for another row ends the current row and
// is read again for the next. A sheet whose cell records go back to an
// earlier row is gathered whole first, so each row still comes out once,
// in ascending order, with all its cells.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "core/reader/cell_model/cell_accumulator.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/xls/biff_cursor.h"
#include "core/reader/xls/xls_workbook.h"

namespace tabrix::core::reader::xls {

class XlsWorkbook::Enumerator final : public IExcelRowEnumerator {
 public:
  // Built by XlsWorkbook::OpenRows; takes the lease. Fails unless a BIFF8
  // worksheet BOF sits at bof_offset.
  // row_order is the workbook's record of the sheet's row order.
  Enumerator(std::shared_ptr<const XlsWorkbook> workbook, int64_t bof_offset, std::atomic<int8_t>* row_order,
             ReaderLease lease);
  ~Enumerator() override { Dispose(); }

  // Empty once disposed.
  cell_model::Row CurrentRow() const override;
  bool MoveNext() override;
  void Dispose() noexcept override;

 private:
  // A BOF inside the sheet: an embedded chart's substream is skipped to its
  // matching EOF, anything but a worksheet BOF is refused.
  void HandleInnerBof(std::span<const uint8_t> body);
  bool HandleRecord(int64_t start, uint16_t type, std::span<const uint8_t> body);
  bool CheckRow(int32_t row, int64_t start);
  static void CheckBof(std::span<const uint8_t> body);
  uint8_t NumberKind(int32_t ixfe) const noexcept;
  void AddNumber(int32_t column, int32_t ixfe, double value);
  void AddCells(uint16_t type, std::span<const uint8_t> body);
  void AddFormula(std::span<const uint8_t> body);
  // Appends cch characters starting in chars and continuing through any
  // CONTINUE records that follow; a string cut short keeps what was read.
  void AppendUnicodeString(std::span<const uint8_t> chars, int32_t cch, uint8_t flags);
  void AddText(int32_t column, int32_t ixfe, int32_t offset);

  // Walks the sheet once without keeping anything: 2 when a cell record
  // names a row below the one before it, 1 when none does, 0 when the walk
  // failed first. The position is left unchanged.
  int8_t CellRecordsInRowOrder();
  // Reads the rest of the sheet into gathered_ and orders it by row.
  void Gather();
  // Drops every gathered cell that a later record for its cell replaced,
  // with its text.
  void DropReplacedGathered();
  // Fills row_start_ and by_row_ for gathered_.
  void IndexGatheredByRow();
  bool NextGatheredRow();

 public:
  // A gathered cell: its row text lives in gathered_text_ at a 64-bit
  // offset, held in the descriptor's offset and the word beside it, so the
  // gathered text may pass 4 GiB while a cell stays 40 bytes.
  struct GatheredCell {
    cell_model::CellDesc Cell;
    int32_t Row;
    uint32_t TextOffsetHigh = 0;

    uint64_t TextOffset() const noexcept {
      return (uint64_t{TextOffsetHigh} << 32) | static_cast<uint32_t>(Cell.TextOffset);
    }
    void SetTextOffset(uint64_t offset) noexcept {
      Cell.TextOffset = static_cast<int32_t>(static_cast<uint32_t>(offset));
      TextOffsetHigh = static_cast<uint32_t>(offset >> 32);
    }
  };
  static_assert(sizeof(GatheredCell) == 40, "the header counts gathered cells at about 44 bytes");

 private:
  std::shared_ptr<const XlsWorkbook> workbook_;
  ReaderLease lease_;
  BiffCursor cursor_;
  cell_model::CellAccumulator accumulator_;
  std::unique_ptr<cell_model::Utf8StringCache> intern_cache_;
  mutable std::shared_ptr<cell_model::SharedStringSlots> shared_string_cache_;
  std::span<const bool> date_styles_;
  std::span<const int32_t> shared_offsets_;
  // Row numbers announced by ROW records, ascending; consumed from head_.
  std::vector<int32_t> row_queue_;
  size_t head_ = 0;
  int32_t current_row_ = -1;
  int32_t highest_row_ = -1;
  bool end_of_sheet_ = false;
  bool empty_row_pending_ = false;
  bool disposed_ = false;
  std::atomic<int8_t>* row_order_;
  bool order_checked_ = false;

  // Out-of-order sheets only: every cell in record order, the rows that
  // exist (with a cell record or a ROW record), and the cells' indexes
  // ordered by row, the cells of row r at [row_start_[r], row_start_[r + 1]).
  bool gathered_mode_ = false;
  std::vector<GatheredCell> gathered_;
  std::vector<uint8_t> gathered_text_;
  std::vector<uint8_t> row_exists_;
  std::vector<uint32_t> row_start_;
  std::vector<uint32_t> by_row_;
  // While gathering: the highest column each row has had, the bytes (cells
  // and text) gathered since the last drop that may replace earlier cells,
  // and the bytes the last drop kept.
  std::vector<int16_t> row_last_column_;
  size_t maybe_replaced_bytes_ = 0;
  size_t live_after_drop_ = 0;
  int32_t next_row_ = 0;
  // What stopped the gathering, raised once the rows read before it are out.
  std::exception_ptr gather_failure_;
  // A failure met after the current row's cells: raised by the next
  // MoveNext, once that row has been handed out.
  std::exception_ptr deferred_failure_;
};

}  // namespace tabrix::core::reader::xls
