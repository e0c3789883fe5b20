/*
 * Walks one worksheet's records row by row. MoveNext skips ahead to a BrtRowHdr, then collects
 * cell records into the accumulator until the next row header or BrtEndSheetData. NextRecord
 * supplies complete records from the cursor window and refills it from the stream. HandleCell
 * reads each cell's column and style and routes it by type to a number, bool, error, inline-string
 * or shared-string adder. When MoveNext consumes the following row's header, row_header_pending_
 * remembers it, so the next call does not search for the header again.
 */
#include "core/reader/xlsb/xlsb_row_enumerator.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/cells/limit_guards.h"
#include "core/formats/rk_number.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/reader_support.h"

namespace tabrix::core::reader::xlsb {

namespace {

constexpr const char* kTypeName = "XlsbWorkbook::Enumerator";

// The 8 bytes are copied out, which avoids an unaligned read, and reinterpreted in host byte
// order.
double ReadF64(const uint8_t* p) noexcept {
  uint64_t bits = 0;
  std::memcpy(&bits, p, 8);
  return std::bit_cast<double>(bits);
}

// A cell's column once it is about to become a descriptor; blanks and
// records too short for a value never get here, so they cannot fail.
int32_t CellColumn(int64_t column) {
  // Columns at or beyond kMaxColumns throw through ThrowColumns, so the cast below cannot
  // truncate.
  if (column >= cells::LimitGuards::kMaxColumns) cells::LimitGuards::ThrowColumns(column);
  return static_cast<int32_t>(column);
}

}  // namespace

// The ternary avoids dereferencing a null workbook before the check below reports it.
XlsbWorkbook::Enumerator::Enumerator(std::shared_ptr<const XlsbWorkbook> workbook, std::unique_ptr<Stream> stream,
                                     int32_t buffer_size, ReaderLease lease)
    : PooledStreamRowEnumerator(std::move(stream), buffer_size, workbook ? workbook->Options().MaxCellBytes : 0,
                                std::move(lease)),
      workbook_(std::move(workbook)) {
  if (!workbook_) throw ArgumentNullException("workbook");
  if (stream_ == nullptr) throw ArgumentNullException("stream");
  // Date styles and shared-string spans are taken from the workbook once; workbook_ holds the
  // workbook they point into.
  date_styles_ = workbook_->DateStyles();
  shared_string_offsets_ = workbook_->SharedStringOffsets();
  shared_strings_ = workbook_->SharedStringBlob();
  if (workbook_->Options().InternStrings) intern_cache_ = std::make_unique<cell_model::Utf8StringCache>();
}

// Chunk mode has no stream or lease; the chunk itself serves as the window.
XlsbWorkbook::Enumerator::Enumerator(std::shared_ptr<const XlsbWorkbook> workbook, std::span<const uint8_t> chunk,
                                     bool row_header_pending)
    : PooledStreamRowEnumerator(chunk, workbook ? workbook->Options().MaxCellBytes : 0),
      workbook_(std::move(workbook)),
      row_header_pending_(row_header_pending) {
  if (!workbook_) throw ArgumentNullException("workbook");
  date_styles_ = workbook_->DateStyles();
  shared_string_offsets_ = workbook_->SharedStringOffsets();
  shared_strings_ = workbook_->SharedStringBlob();
  if (workbook_->Options().InternStrings) intern_cache_ = std::make_unique<cell_model::Utf8StringCache>();
}

cell_model::Row XlsbWorkbook::Enumerator::CurrentRow() const {
  cell_model::Row row;
  // Disposal has returned the arrays and maybe closed the package.
  if (stream_ == nullptr) return row;
  // Fetched on first use and kept for later rows.
  if (!shared_string_cache_) shared_string_cache_ = workbook_->GetSharedStringCache();
  row.SharedStringCache = shared_string_cache_.get();
  row.InternCache = intern_cache_.get();
  row.Cells = accumulator_.UsedCells();
  row.RowText = accumulator_.UsedText();
  row.SharedStrings = shared_strings_;
  return row;
}

// Loops because one refill may still leave the next record incomplete; each pass either returns a
// record, refills, or ends.
bool XlsbWorkbook::Enumerator::NextRecord(uint32_t& type, std::span<const uint8_t>& body) {
  for (;;) {
    const std::span<const uint8_t> window = cursor_.Buffer.first(static_cast<size_t>(cursor_.End));
    if (Biff12::TryReadRecord(window, cursor_.Position, type, body)) return true;
    // An incomplete record stays where it starts; the refill slides it down.
    if (Fill()) continue;
    // Bytes left after the last refill cannot form a record; for example, 3 leftover bytes throw a
    // message naming 3.
    const int32_t trailing = cursor_.End - cursor_.Position;
    if (trailing > 0) {
      throw InvalidDataException("Truncated XLSB worksheet stream: " + std::to_string(trailing) +
                                 " trailing byte(s) do not form a complete record.");
    }
    // A clean end marks the part over, so the next MoveNext stops at once.
    ended_ = true;
    return false;
  }
}

// Checks disposal and cancellation on every call, before anything is read.
bool XlsbWorkbook::Enumerator::MoveNext() {
  if (stream_ == nullptr) throw ObjectDisposedException(kTypeName);
  if (cancellation_ != nullptr && cancellation_->load(std::memory_order_relaxed)) {
    throw OperationCanceledException();
  }
  // Once ended, every later call runs FinishPart and returns false.
  if (ended_) {
    FinishPart();
    return false;
  }
  // The previous row's cells are cleared, and short-record columns restart at 0.
  accumulator_.Reset();
  previous_column_ = -1;
  uint32_t type = 0;
  std::span<const uint8_t> body;
  // Skips records before the first row header. A BrtEndSheetData there means no rows remain.
  if (!row_header_pending_) {
    for (;;) {
      // A part that ends without BrtEndSheetData returns false here without calling FinishPart.
      if (!NextRecord(type, body)) return false;
      if (type == brt::kRowHdr) break;
      if (type == brt::kEndSheetData) {
        ended_ = true;
        FinishPart();
        return false;
      }
    }
  }
  row_header_pending_ = false;
  // Cell records are collected until the next row header, the end of the sheet data, or the end of
  // the part.
  while (NextRecord(type, body)) {
    if (type == brt::kRowHdr) {
      row_header_pending_ = true;
      break;
    }
    if (type == brt::kEndSheetData) {
      ended_ = true;
      break;
    }
    HandleCell(type, body);
  }
  // Cells may come out of column order, or a column twice; a row in order
  // passes untouched.
  accumulator_.OrderColumns();
  // A row is returned even when its records ran to the end of the part; ended_ then makes the next
  // call return false.
  return true;
}

void XlsbWorkbook::Enumerator::FinishPart() {
  if (workbook_->Options().VerifyZipChecksums) ReadToEndOfPart();
}

// Full cell records (types up to kFmlaError, plus kCellRString) hold a u32 column, a style word,
// and the value at offset 8. Short records hold only the style word, with the value at offset 4,
// and take the column after previous_column_. All other types are ignored.
void XlsbWorkbook::Enumerator::HandleCell(uint32_t type, std::span<const uint8_t> body) {
  int64_t column;
  size_t at;
  if (type <= brt::kFmlaError || type == brt::kCellRString) {
    // A full record too short for its column and style is dropped without touching
    // previous_column_.
    if (body.size() < 8) return;
    column = le::U32(body.data());
    at = 8;
  } else if (type >= brt::kShortBlank && type <= brt::kShortIsst) {
    // Writers drop the column of every cell that follows its left neighbour.
    column = previous_column_ + 1;
    // A short record too small for its style word still advances the column, so the next short
    // cell lands one column further.
    if (body.size() < 4) {
      previous_column_ = column;
      return;
    }
    at = 4;
  } else {
    return;
  }
  previous_column_ = column;
  // The style index is the low 24 bits of the word just before the value.
  const int32_t style = static_cast<int32_t>(le::U32(body.data() + at - 4) & 0xFFFFFF);
  const size_t value_bytes = body.size() - at;
  switch (type) {
    case brt::kCellRk:
    case brt::kShortRk:
      if (value_bytes >= 4) AddNumber(column, style, formats::rk::Decode(le::U32(body.data() + at)));
      break;
    case brt::kCellReal:
    case brt::kShortReal:
    case brt::kFmlaNum:
      if (value_bytes >= 8) AddNumber(column, style, ReadF64(body.data() + at));
      break;
    case brt::kCellBool:
    case brt::kShortBool:
    case brt::kFmlaBool:
      if (value_bytes >= 1) accumulator_.AddBool(CellColumn(column), style, body[at] != 0);
      break;
    case brt::kCellError:
    case brt::kShortError:
    case brt::kFmlaError:
      if (value_bytes >= 1) accumulator_.AddError(CellColumn(column), style, body[at]);
      break;
    case brt::kCellSt:
    case brt::kShortSt:
    case brt::kFmlaString:
    case brt::kCellRString: {
      // The rich string has its flags byte before the text.
      if (type == brt::kCellRString) ++at;
      std::span<const uint8_t> text;
      size_t consumed = 0;
      // A string that does not fit drops the cell, but its column was already recorded above.
      if (Biff12::TryReadWideString(body, at, text, consumed)) AddString(column, style, text);
      break;
    }
    case brt::kCellIsst:
    case brt::kShortIsst:
      if (value_bytes >= 4) AddSharedString(column, style, le::U32(body.data() + at));
      break;
    default:  // blanks
      break;
  }
}

// Kind is date when date_styles_ flags this style; a style index beyond the table gives a plain
// number.
void XlsbWorkbook::Enumerator::AddNumber(int64_t column, int32_t style, double value) {
  // A NaN or an infinity has no decimal text: it shows as the error it is.
  if (!std::isfinite(value)) [[unlikely]] {
    accumulator_.AddError(CellColumn(column), style, cell_model::kErrorNum);
    return;
  }
  cell_model::CellDesc cell;
  cell.Number = value;
  cell.HasNumber = true;
  cell.Column = CellColumn(column);
  // TextOffset is the current end of the row text; a number adds no text.
  cell.TextOffset = accumulator_.TextLength;
  cell.Style = style;
  cell.Kind = static_cast<size_t>(style) < date_styles_.size() && date_styles_[static_cast<size_t>(style)]
                  ? cell_model::kCellDate
                  : cell_model::kCellNumber;
  accumulator_.AppendCell(cell);
}

void XlsbWorkbook::Enumerator::AddString(int64_t column, int32_t style, std::span<const uint8_t> utf16le) {
  const int32_t checked = CellColumn(column);
  // Reserves the worst case of 3 bytes per UTF-16 unit, plus 3: 10 units need TextLength + 33
  // bytes, so the transcode below cannot overrun.
  const int64_t needed = int64_t{accumulator_.TextLength} + static_cast<int64_t>(utf16le.size() / 2) * 3 + 3;
  if (static_cast<uint64_t>(needed) > accumulator_.Text.size()) accumulator_.GrowText(needed);
  cell_model::CellDesc cell;
  cell.Column = checked;
  cell.TextOffset = accumulator_.TextLength;
  cell.TextLength =
      static_cast<int32_t>(Biff12::TranscodeUtf16(utf16le, accumulator_.Text.data() + accumulator_.TextLength));
  cell.Style = style;
  cell.Kind = cell_model::kCellString;
  accumulator_.TextLength += cell.TextLength;
  accumulator_.AppendCell(cell);
}

// No text is copied: the cell points into the workbook's blob using the span's start and length.
void XlsbWorkbook::Enumerator::AddSharedString(int64_t column, int32_t style, uint32_t index) {
  const int32_t checked = CellColumn(column);
  // An index past int32 turns negative and finds no string either.
  const SharedStringSpan span = ReaderSupport::GetSpan(shared_string_offsets_, static_cast<int32_t>(index));
  // A negative Index marks an index with no string and throws, naming the index in decimal.
  if (span.Index < 0) ReaderSupport::ThrowSharedStringIndex(text::Decimal(index), shared_string_offsets_);
  cell_model::CellDesc cell;
  cell.Column = checked;
  cell.TextOffset = span.Start;
  cell.TextLength = span.Length;
  cell.Style = style;
  cell.SharedStringIndex = span.Index;
  cell.Kind = cell_model::kCellString;
  cell.TextSource = cell_model::kTextInSharedStrings;
  accumulator_.AppendCell(cell);
}

}  // namespace tabrix::core::reader::xlsb
