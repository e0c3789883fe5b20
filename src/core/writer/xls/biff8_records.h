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

namespace Biff8Records {

inline constexpr int32_t kRowRecordSize = 20;
inline constexpr int32_t kMaxPayload = ByteBuffer::kMaxBiff8Payload;

// Type and a length placeholder; returns the placeholder's offset for EndRecord.
int32_t BeginRecord(ByteBuffer& buffer, uint16_t type);
inline void EndRecord(ByteBuffer& buffer, int32_t length_offset) { buffer.PatchBiff8RecordLength(length_offset); }

// u16 count, u8 flag, characters.
void WriteLongString(ByteBuffer& buffer, const Biff8Text& text);
// u8 count (its low 8 bits), u8 flag, characters.
void WriteShortString(ByteBuffer& buffer, const Biff8Text& text);

// Globals.
void WriteBof(ByteBuffer& buffer, uint16_t substream);
void WriteInterfaceHdr(ByteBuffer& buffer);
void WriteMms(ByteBuffer& buffer);
void WriteInterfaceEnd(ByteBuffer& buffer);
void WriteWriteAccess(ByteBuffer& buffer);
void WriteCodePage(ByteBuffer& buffer);
void WriteDsf(ByteBuffer& buffer);
void WriteTabId(ByteBuffer& buffer, int32_t sheet_count);
void WriteFnGroupCount(ByteBuffer& buffer);
// WINDOWPROTECT, PROTECT, PASSWORD, PROT4REV and PROT4REVPASS, all 0.
void WriteProtection(ByteBuffer& buffer);
void WriteWindow1(ByteBuffer& buffer, int32_t active_sheet);
void WriteBackup(ByteBuffer& buffer);
void WriteHideObj(ByteBuffer& buffer);
void WriteDate1904(ByteBuffer& buffer, bool date1904);
void WritePrecision(ByteBuffer& buffer);
void WriteRefreshAll(ByteBuffer& buffer);
void WriteBookBool(ByteBuffer& buffer);
void WriteFont(ByteBuffer& buffer);
void WriteFormat(ByteBuffer& buffer, int32_t format_id, std::string_view code);
void WriteStyleXf(ByteBuffer& buffer, int32_t format_id);
void WriteCellXf(ByteBuffer& buffer, int32_t format_id);
void WriteStyle(ByteBuffer& buffer);
// Returns the position of the u32 stream offset, written 0.
int32_t WriteBoundSheet(ByteBuffer& buffer, std::string_view name);
void WriteEof(ByteBuffer& buffer);

// Worksheet.
// Returns the position of the DEFCOLWIDTH offset; the block offsets follow it.
int32_t WriteIndex(ByteBuffer& buffer, int32_t row_count, int32_t blocks);
// CALCMODE through WSBOOL.
void WriteSheetSettings(ByteBuffer& buffer);
void WriteDefColWidth(ByteBuffer& buffer);
void WriteColInfo(ByteBuffer& buffer, int32_t column, int32_t width, int32_t xf);
void WriteDimensions(ByteBuffer& buffer, int32_t row_end, int32_t column_end);
void WriteRow(ByteBuffer& buffer, int32_t row, int32_t first_column, int32_t column_end);
void WriteWindow2(ByteBuffer& buffer, bool selected);

// Cells.
void WriteNumber(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, double value);
void WriteLabel(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, const Biff8Text& text);
void WriteLabelSst(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, int32_t index);
void WriteBoolErr(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, bool value);
void WriteBlank(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf);

// RK runs: consecutive RK cells of one row; one cell ends as RK, more as MULRK.
int32_t BeginRkRun(ByteBuffer& buffer, int32_t row, int32_t first_column);
inline void AppendRk(ByteBuffer& buffer, int32_t xf, uint32_t rk) {
  uint8_t* at = buffer.Reserve(6);
  uint16_t x = static_cast<uint16_t>(xf);
  std::memcpy(at, &x, 2);
  std::memcpy(at + 2, &rk, 4);
  buffer.Advance(6);
}
void EndRkRun(ByteBuffer& buffer, int32_t header, int32_t first_column, int32_t cells);

}  // namespace Biff8Records

}  // namespace tabrix::core::writer::xls
