/*
 * Builds a worksheet's BIFF12 records in records_ and patches two of them in place. The dimension
 * record is written as zeros at sheet start and filled once its range is known or the buffer is
 * about to leave. Each row header is written with room for one column span before its cells;
 * WriteRowEnd then fills the span or widens the header when the cells cross 1024-column blocks.
 * The expected order is WriteSheetStart, then WriteRowStart, the cells and WriteRowEnd for each
 * row, then WriteSheetEnd. Flushes happen only while no row is open, so every chunk ends at a row
 * boundary.
 */
#include "core/writer/xlsb/xlsb_sheet_writer.h"

#include <algorithm>
#include <cstring>

#include "core/cells/limit_guards.h"
#include "core/formats/biff12_records.h"
#include "core/writer/xlsb/biff12_record.h"
#include "core/writer/xlsb/xlsb_package_parts.h"
#include "core/writer/xlsb/xlsb_row_writer.h"

namespace tabrix::core::writer::xlsb {

namespace {

namespace LimitGuards = cells::LimitGuards;

// Row header payload for one span: kSpansOffset plus one 8-byte first/last column pair. With the
// type and size bytes this makes the 27 provisional bytes.
constexpr int32_t kRowHeaderPayload = 25;
// Payload offset 0 holds the row index, offset 13 the span count, and span pairs start at 17.
constexpr int32_t kSpansOffset = 17;
// Each span covers at most one block of 1024 columns.
constexpr int32_t kSpanColumns = 1024;
// 8.43 characters, the default column width, in 1/256 of a character.
constexpr int32_t kDefaultColumnWidth = 2158;
// A row left open-ended: the dimension was fixed before the sheet's end.
constexpr int32_t kLastRowIndex = LimitGuards::kMaxRows - 1;

// Grid lines, headings, zeros, ruler and outline symbols shown in the normal
// view at 100 % zoom.
constexpr uint8_t kWsView[30] = {0x9C, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04,
                                 0,    0,    0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Every sheet opens with its first row frozen.
constexpr uint8_t kPane[29] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                               1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x01};

// Writes in host byte order and does not need aligned memory.
void PutInt32(uint8_t* p, int32_t value) noexcept { std::memcpy(p, &value, sizeof value); }

}  // namespace

XlsbSheetWriter::XlsbSheetWriter(package::PackageWorkbookWriter& workbook, std::string name, int32_t sheet_number)
    : package::PackageSheetWriter(workbook, std::move(name), sheet_number,
                                  XlsbPackageParts::WorksheetName(sheet_number), kTypeName, XlsbRowWriter::kTypeName) {}

std::shared_ptr<package::PackageRowWriter> XlsbSheetWriter::CreateRowWriter() {
  return std::make_shared<XlsbRowWriter>(*this);
}

void XlsbSheetWriter::EmptyRecord(int32_t record_type) { Biff12Record::BeginRecord(records_, record_type, 0); }

void XlsbSheetWriter::WriteSheetStart() {
  EmptyRecord(formats::brt::kBeginSheet);
  MaybeFlush();
  // The zeroed dimension's offset is kept so PatchDimension can fill it in later.
  std::span<uint8_t> dimension = Biff12Record::BeginRecord(records_, formats::brt::kWsDim, 16);
  std::memset(dimension.data(), 0, dimension.size());
  dimension_offset_ = static_cast<int32_t>(dimension.data() - records_.Data());
  EmptyRecord(formats::brt::kBeginWsViews);
  MaybeFlush();
  Biff12Record::WriteRecord(records_, formats::brt::kBeginWsView, kWsView);
  MaybeFlush();
  Biff12Record::WriteRecord(records_, formats::brt::kPane, kPane);
  MaybeFlush();
  EmptyRecord(formats::brt::kEndWsView);
  MaybeFlush();
  EmptyRecord(formats::brt::kEndWsViews);
  MaybeFlush();
  EmptyRecord(formats::brt::kBeginColInfos);
  MaybeFlush();
  WriteColumnInfos();
  EmptyRecord(formats::brt::kEndColInfos);
  MaybeFlush();
  EmptyRecord(formats::brt::kBeginSheetData);
  MaybeFlush();
}

void XlsbSheetWriter::WriteColumnInfos() {
  const std::vector<int32_t>& column_styles = ColumnStyles();
  for (size_t column = 0; column < column_styles.size(); ++column) {
    // Only columns given a style (0 or more) get a record. Each record covers exactly one column,
    // with the default width and zero flags.
    if (column_styles[column] < 0) continue;
    scratch_.SetLength(0);
    scratch_.WriteInt32(static_cast<int32_t>(column));
    scratch_.WriteInt32(static_cast<int32_t>(column));
    scratch_.WriteInt32(kDefaultColumnWidth);
    scratch_.WriteInt32(column_styles[column]);
    scratch_.WriteUInt16(0);
    Biff12Record::WriteRecord(records_, formats::brt::kColInfo, scratch_.WrittenSpan());
    MaybeFlush();
  }
}

void XlsbSheetWriter::WriteRowStart() {
  // These sentinels let WidenRow's comparisons set both bounds from the first cell.
  row_first_column_ = INT32_MAX;
  row_last_column_ = -1;
  row_header_position_ = records_.Length();
  std::span<uint8_t> header = Biff12Record::BeginRecord(records_, formats::brt::kRowHdr, kRowHeaderPayload);
  std::memset(header.data(), 0, header.size());
  PutInt32(header.data(), RowIndex());
  // Span count 1 with its pair still zero; WriteColumnSpans fills it in or widens the header.
  PutInt32(header.data() + 13, 1);
}

void XlsbSheetWriter::WriteRowEnd() {
  // A row with no cells leaves the sheet's range unchanged.
  if (row_last_column_ >= 0) {
    WriteColumnSpans();
    if (first_row_ < 0) first_row_ = RowIndex();
    last_row_ = RowIndex();
    first_column_ = std::min(first_column_, row_first_column_);
    last_column_ = std::max(last_column_, row_last_column_);
  }
  // The row is closed here, so a flush cuts the buffer at a row boundary.
  if (records_.Length() >= kFlushThreshold) Flush();
}

void XlsbSheetWriter::WriteColumnSpans() {
  const int32_t first_block = row_first_column_ / kSpanColumns;
  // For example, first column 1000 and last 2100 give first_block 0 and spans 2 - 0 + 1 = 3.
  const int32_t spans = row_last_column_ / kSpanColumns - first_block + 1;
  uint8_t* payload;
  if (spans == 1) {
    // The provisional payload size of 25 fits in one size byte, so the payload starts 2 bytes in.
    payload = records_.Data() + row_header_position_ + 2;
  } else {
    // The provisional header has room for one span: widen it in place and
    // move the row's cells up behind it.
    const int32_t payload_size = kSpansOffset + 8 * spans;
    // For example, 3 spans give payload 17 + 24 = 41, header 1 + 1 + 41 = 43, and grow 43 - 27 =
    // 16. Beyond 13 spans the payload passes 127 and its size takes two bytes.
    const int32_t header_size = 1 + Biff12Record::VarIntSize(static_cast<uint32_t>(payload_size)) + payload_size;
    const int32_t grow = header_size - kProvisionalRowHeaderBytes;
    const int32_t cells_at = row_header_position_ + kProvisionalRowHeaderBytes;
    const int32_t cells_length = records_.Length() - cells_at;
    // Reserve may move the buffer, so Data() is read only after it. memmove is used because the
    // source and destination overlap.
    records_.Reserve(grow);
    uint8_t* base = records_.Data();
    std::memmove(base + cells_at + grow, base + cells_at, static_cast<size_t>(cells_length));
    records_.Advance(grow);
    uint8_t* header = base + row_header_position_;
    header[0] = formats::brt::kRowHdr;
    if (payload_size < 128) {
      header[1] = static_cast<uint8_t>(payload_size);
      payload = header + 2;
    } else {
      header[1] = static_cast<uint8_t>((payload_size & 0x7F) | 0x80);
      header[2] = static_cast<uint8_t>(payload_size >> 7);
      payload = header + 3;
    }
    std::memset(payload, 0, static_cast<size_t>(payload_size));
    PutInt32(payload, RowIndex());
    PutInt32(payload + 13, spans);
  }
  for (int32_t q = 0; q < spans; ++q) {
    const int32_t block_start = (first_block + q) * kSpanColumns;
    // For example, 1000..2100 gives the pairs [1000,1023], [1024,2047] and [2048,2100]; the outer
    // blocks are clipped to the row's columns.
    PutInt32(payload + kSpansOffset + 8 * q, std::max(row_first_column_, block_start));
    PutInt32(payload + kSpansOffset + 8 * q + 4, std::min(row_last_column_, block_start + kSpanColumns - 1));
  }
}

void XlsbSheetWriter::PatchDimension(bool final) noexcept {
  // dimension_offset_ becomes -1 after the first patch, so the record is set only once.
  if (dimension_offset_ < 0) return;
  const bool has_cells = last_row_ >= 0;
  // For example, cells in rows 2..5 and columns 1..3 give {2, 5, 1, 3} at the end; a sheet with no
  // cells gives all zeros.
  const int32_t range[4] = {has_cells ? first_row_ : 0, final ? (has_cells ? last_row_ : 0) : kLastRowIndex,
                            has_cells ? first_column_ : 0, has_cells ? last_column_ : 0};
  std::memcpy(records_.Data() + dimension_offset_, range, sizeof range);
  dimension_offset_ = -1;
}

void XlsbSheetWriter::Flush() {
  if (records_.Length() == 0) return;
  // The dimension sits in the bytes about to leave, so it is patched before they go.
  PatchDimension(false);
  if (!HasOutput()) {
    try {
      OpenOutput();
    } catch (...) {
      // The sheet is marked faulted before the error propagates.
      Fault();
      throw;
    }
  }
  SendBuffer(records_);
}

void XlsbSheetWriter::WriteSheetEnd() {
  EmptyRecord(formats::brt::kEndSheetData);
  MaybeFlush();
  EmptyRecord(formats::brt::kEndSheet);
  MaybeFlush();
  if (HasOutput()) {
    // Output is already open, so the dimension was patched by the first flush and only the rest
    // goes out.
    Flush();
  } else {
    // Never flushed: the whole sheet goes in one write, with its exact range.
    PatchDimension(true);
    OpenOutput();
    WriteToOutput(records_.WrittenSpan());
    records_.SetLength(0);
  }
}

void XlsbSheetWriter::ReleaseBuffers() noexcept {
  records_.Dispose();
  scratch_.Dispose();
}

}  // namespace tabrix::core::writer::xlsb
