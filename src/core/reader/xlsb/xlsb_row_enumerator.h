// Streams the rows of one XLSB worksheet part, record by record from the
// window. No cell text is left in the window (strings are UTF-16 in the file
// and land transcoded in the row text; shared strings point into the
// workbook's blob), so a refill never makes a row parse twice: the cells
// collected before it stay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/pooled_stream_row_enumerator.h"
#include "core/reader/xlsb/xlsb_workbook.h"

namespace tabrix::core::reader::xlsb {

class XlsbWorkbook::Enumerator final : public PooledStreamRowEnumerator {
 public:
  Enumerator(std::shared_ptr<const XlsbWorkbook> workbook, std::unique_ptr<Stream> stream, int32_t buffer_size,
             ReaderLease lease);
  // Chunk mode: the rows of bytes cut from a worksheet part at row-header
  // records. With row_header_pending the leading cell records are the body
  // of a row whose header came before the chunk. The bytes must outlive the
  // enumerator.
  Enumerator(std::shared_ptr<const XlsbWorkbook> workbook, std::span<const uint8_t> chunk,
             bool row_header_pending);

  cell_model::Row CurrentRow() const override;
  bool MoveNext() override;

  // A flag the owner may raise to stop the enumeration at the next row; it
  // must outlive the enumerator.
  void SetCancellation(const std::atomic<bool>* cancellation) noexcept { cancellation_ = cancellation; }
  bool Ended() const noexcept { return ended_; }
  // The next row's header record was read with the current row.
  bool RowHeaderPending() const noexcept { return row_header_pending_; }

 private:
  // The next complete record, refilling as needed; false at the end of the
  // part, which fails when bytes of an incomplete record remain.
  bool NextRecord(uint32_t& type, std::span<const uint8_t>& body);
  // When the rows are over: what follows the sheet data is read so that
  // the entry's size and checksum are checked.
  void FinishPart();
  void HandleCell(uint32_t type, std::span<const uint8_t> body);
  void AddNumber(int64_t column, int32_t style, double value);
  void AddString(int64_t column, int32_t style, std::span<const uint8_t> utf16le);
  void AddSharedString(int64_t column, int32_t style, uint32_t index);

  std::shared_ptr<const XlsbWorkbook> workbook_;
  std::span<const bool> date_styles_;
  std::span<const int32_t> shared_string_offsets_;
  std::span<const uint8_t> shared_strings_;
  std::unique_ptr<cell_model::Utf8StringCache> intern_cache_;
  // Fetched on the first CurrentRow: most enumerations never need it.
  mutable std::shared_ptr<cell_model::SharedStringSlots> shared_string_cache_;
  const std::atomic<bool>* cancellation_ = nullptr;
  // Column of the row's previous cell record, blanks included: a short cell
  // record sits one column after it.
  int64_t previous_column_ = -1;
  bool ended_ = false;
  bool row_header_pending_ = false;
};

}  // namespace tabrix::core::reader::xlsb
