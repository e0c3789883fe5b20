// The BIFF8 records the XLS writer emits, each appended whole to a buffer,
// plus the text encoding they share: 8-bit or 16-bit.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::xls {

// Text as the BIFF8 records store it: compressed (one byte per character)
// when every UTF-16 unit is in U+0000-U+007F or U+00A0-U+00FF, else UTF-16LE.
// The count is in UTF-16 units; malformed UTF-8 counts as U+FFFD.
struct Biff8Text {
  std::string_view Utf8;
  int64_t Chars = 0;
  bool HighByte = false;

  static Biff8Text Measure(std::string_view utf8) noexcept;
  int64_t ByteLength() const noexcept { return HighByte ? 2 * Chars : Chars; }
  // Appends the characters only (no count, no flag).
  void WriteChars(ByteBuffer& buffer) const;
};

class Biff8Records {
 public:
  static constexpr int32_t kRowRecordSize = 20;
  static constexpr int32_t kMaxPayload = ByteBuffer::kMaxBiff8Payload;

  // Type and a length placeholder; returns the placeholder's offset for EndRecord.
  static int32_t BeginRecord(ByteBuffer& buffer, uint16_t type);
  static void EndRecord(ByteBuffer& buffer, int32_t length_offset) { buffer.PatchBiff8RecordLength(length_offset); }

  // u16 count, u8 flag, characters.
  static void WriteLongString(ByteBuffer& buffer, const Biff8Text& text);
  // u8 count (its low 8 bits), u8 flag, characters.
  static void WriteShortString(ByteBuffer& buffer, const Biff8Text& text);

  // Globals.
  static void WriteBof(ByteBuffer& buffer, uint16_t substream);
  static void WriteInterfaceHdr(ByteBuffer& buffer);
  static void WriteMms(ByteBuffer& buffer);
  static void WriteInterfaceEnd(ByteBuffer& buffer);
  static void WriteWriteAccess(ByteBuffer& buffer);
  static void WriteCodePage(ByteBuffer& buffer);
  static void WriteDsf(ByteBuffer& buffer);
  static void WriteTabId(ByteBuffer& buffer, int32_t sheet_count);
  static void WriteFnGroupCount(ByteBuffer& buffer);
  // WINDOWPROTECT, PROTECT, PASSWORD, PROT4REV and PROT4REVPASS, all 0.
  static void WriteProtection(ByteBuffer& buffer);
  static void WriteWindow1(ByteBuffer& buffer, int32_t active_sheet);
  static void WriteBackup(ByteBuffer& buffer);
  static void WriteHideObj(ByteBuffer& buffer);
  static void WriteDate1904(ByteBuffer& buffer, bool date1904);
  static void WritePrecision(ByteBuffer& buffer);
  static void WriteRefreshAll(ByteBuffer& buffer);
  static void WriteBookBool(ByteBuffer& buffer);
  static void WriteFont(ByteBuffer& buffer);
  static void WriteFormat(ByteBuffer& buffer, int32_t format_id, std::string_view code);
  static void WriteStyleXf(ByteBuffer& buffer, int32_t format_id);
  static void WriteCellXf(ByteBuffer& buffer, int32_t format_id);
  static void WriteStyle(ByteBuffer& buffer);
  // Returns the position of the u32 stream offset, written 0.
  static int32_t WriteBoundSheet(ByteBuffer& buffer, std::string_view name);
  static void WriteEof(ByteBuffer& buffer);

  // Worksheet.
  // Returns the position of the DEFCOLWIDTH offset; the block offsets follow it.
  static int32_t WriteIndex(ByteBuffer& buffer, int32_t row_count, int32_t blocks);
  // CALCMODE through WSBOOL.
  static void WriteSheetSettings(ByteBuffer& buffer);
  static void WriteDefColWidth(ByteBuffer& buffer);
  static void WriteColInfo(ByteBuffer& buffer, int32_t column, int32_t width, int32_t xf);
  static void WriteDimensions(ByteBuffer& buffer, int32_t row_end, int32_t column_end);
  static void WriteRow(ByteBuffer& buffer, int32_t row, int32_t first_column, int32_t column_end);
  static void WriteWindow2(ByteBuffer& buffer, bool selected);

  // Cells.
  static void WriteNumber(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, double value);
  static void WriteLabel(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, const Biff8Text& text);
  static void WriteLabelSst(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, int32_t index);
  static void WriteBoolErr(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, bool value);
  static void WriteBlank(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf);

  // RK runs: consecutive RK cells of one row; one cell ends as RK, more as MULRK.
  static int32_t BeginRkRun(ByteBuffer& buffer, int32_t row, int32_t first_column);
  static void AppendRk(ByteBuffer& buffer, int32_t xf, uint32_t rk) {
    uint8_t* at = buffer.Reserve(6);
    uint16_t x = static_cast<uint16_t>(xf);
    std::memcpy(at, &x, 2);
    std::memcpy(at + 2, &rk, 4);
    buffer.Advance(6);
  }
  static void EndRkRun(ByteBuffer& buffer, int32_t header, int32_t first_column, int32_t cells);
};

}  // namespace tabrix::core::writer::xls
