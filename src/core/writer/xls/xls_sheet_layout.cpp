/*
 * Build writes the worksheet's own records into a small buffer and describes the substream as an
 * ordered list of segments, either slices of that buffer or ranges of the sheet's cell bytes.
 * total_ sums the segment lengths, so at any point it is the substream offset of the next segment.
 * Offsets that depend on where the substream lands are kept as patches relative to its start;
 * Rebase fills them in and WriteTo then streams the segments in order.
 */
#include "core/writer/xls/xls_sheet_layout.h"

#include <algorithm>
#include <cstring>

#include "core/formats/biff8_records.h"
#include "core/platform/errors.h"
#include "core/writer/xls/biff8_records.h"
#include "core/writer/xls/xls_sheet_writer.h"

namespace tabrix::core::writer::xls {

namespace {

// Reads only the first three uint32 fields of each extent that the sheet writer stores: the row's
// first cell byte, its first column and one past its last column.
struct Extent {
  uint32_t first_cell;
  uint32_t first_column;
  uint32_t column_end;
};

Extent ExtentAt(const ByteBuffer& extents, int32_t row) {
  uint32_t fields[3];
  std::memcpy(fields, extents.Data() + static_cast<size_t>(row) * XlsSheetWriter::kExtentSize, sizeof(fields));
  return {fields[0], fields[1], fields[2]};
}

}  // namespace

void XlsSheetLayout::AddSegment(bool cells, int32_t start, int32_t length) {
  // Empty slices are dropped, so WriteTo never writes zero bytes.
  if (length == 0) return;
  segments_.push_back({cells, start, length});
  total_ += length;
}

XlsSheetLayout XlsSheetLayout::Build(const XlsSheetWriter& sheet, bool selected) {
  XlsSheetLayout layout(sheet);
  ByteBuffer& b = layout.buffer_;
  const ByteBuffer& extents = sheet.Extents();
  const int32_t rows = extents.Length() / XlsSheetWriter::kExtentSize;
  // Rows are grouped into blocks of 32: 70 rows give 3 blocks of 32, 32 and 6.
  const int32_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
  // The workbook checks the stream limit first, so the cell bytes fit.
  const int32_t cell_bytes = static_cast<int32_t>(sheet.CellBytes());

  Biff8Records::WriteBof(b, formats::biff8::kBofWorksheet);
  const int32_t index_offsets = Biff8Records::WriteIndex(b, rows, blocks);
  Biff8Records::WriteSheetSettings(b);
  // So far only buffer bytes have been laid out, so buffer positions are substream offsets; this
  // patch points the INDEX field at the DEFCOLWIDTH record that follows.
  layout.patches_.push_back({index_offsets, b.Length()});
  Biff8Records::WriteDefColWidth(b);
  b.WriteBytes(sheet.ColInfo().WrittenSpan());
  Biff8Records::WriteDimensions(b, sheet.HighestRow() + 1, sheet.HighestColumn() + 1);
  layout.AddSegment(false, 0, b.Length());

  for (int32_t block = 0; block < blocks; ++block) {
    const int32_t first = block * kRowsPerBlock;
    const int32_t count = std::min(kRowsPerBlock, rows - first);
    const int32_t rows_start = b.Length();
    for (int32_t r = first; r < first + count; ++r) {
      Extent e = ExtentAt(extents, r);
      Biff8Records::WriteRow(b, r, static_cast<int32_t>(e.first_column), static_cast<int32_t>(e.column_end));
    }
    layout.AddSegment(false, rows_start, b.Length() - rows_start);

    // A block's cells run from its first row's first cell to the next block's first cell, or to
    // the end of the cell bytes for the last block.
    const int32_t cells_start = static_cast<int32_t>(ExtentAt(extents, first).first_cell);
    const int32_t cells_end =
        first + count < rows ? static_cast<int32_t>(ExtentAt(extents, first + count).first_cell) : cell_bytes;
    layout.AddSegment(true, cells_start, cells_end - cells_start);

    // DBCELL: back to the block's first ROW, then each row's first cell as a
    // step from the one before (the first from the second ROW record).
    const int32_t dbcell_start = b.Length();
    // total_ does not yet include this DBCELL, so it is the DBCELL's own substream offset, stored
    // in the INDEX slot for this block.
    layout.patches_.push_back({index_offsets + 4 + 4 * block, layout.total_});
    const int32_t row_bytes = Biff8Records::kRowRecordSize * count;
    int32_t at = Biff8Records::BeginRecord(b, formats::biff8::kDbCell);
    // The distance back from this DBCELL to the block's first ROW: all its ROW records plus its
    // cell bytes.
    b.WriteInt32(row_bytes + (cells_end - cells_start));
    b.WriteUInt16(static_cast<uint16_t>(Biff8Records::kRowRecordSize * (count - 1)));
    for (int32_t r = first + 1; r < first + count; ++r) {
      uint32_t step = ExtentAt(extents, r).first_cell - ExtentAt(extents, r - 1).first_cell;
      // The field is 16 bits, so larger steps are clamped to 0xFFFF.
      b.WriteUInt16(static_cast<uint16_t>(std::min<uint32_t>(step, 0xFFFF)));
    }
    Biff8Records::EndRecord(b, at);
    layout.AddSegment(false, dbcell_start, b.Length() - dbcell_start);
  }

  const int32_t tail = b.Length();
  Biff8Records::WriteWindow2(b, selected);
  Biff8Records::WriteEof(b);
  layout.AddSegment(false, tail, b.Length() - tail);
  return layout;
}

void XlsSheetLayout::Rebase(int64_t base) {
  for (const Patch& p : patches_) {
    // Each stored offset is base plus the relative one and must fit in 32 bits unsigned; otherwise
    // the call throws before writing the offset.
    const int64_t offset = base + p.Relative;
    if (offset < 0 || offset > static_cast<int64_t>(UINT32_MAX)) throw OverflowException();
    const uint32_t value = static_cast<uint32_t>(offset);
    std::memcpy(buffer_.Data() + p.Position, &value, 4);
  }
}

void XlsSheetLayout::WriteTo(Stream& stream) const {
  // One cursor serves every cell segment in turn, so consecutive blocks reuse the chunk already
  // read from the spill file.
  XlsSheetWriter::CellCursor cursor;
  for (const Segment& s : segments_) {
    if (s.Cells) {
      sheet_->WriteCells(stream, s.Start, s.Length, cursor);
    } else {
      stream.Write(std::span<const uint8_t>(buffer_.Data() + s.Start, static_cast<size_t>(s.Length)));
    }
  }
}

}  // namespace tabrix::core::writer::xls
