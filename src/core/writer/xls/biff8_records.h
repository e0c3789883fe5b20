// The BIFF8 records the XLS writer emits, each appended whole to a buffer,
// plus the text encoding they share: 8-bit or 16-bit.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/writer/biff_buffer.h"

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
  void WriteChars(BiffBuffer& buffer) const;
};

class Biff8Records {
 public:
  static constexpr int32_t kRowRecordSize = 20;
  static constexpr int32_t kMaxPayload = BiffBuffer::kMaxBiff8Payload;

  // Type and a length placeholder; returns the placeholder's offset for EndRecord.
  static int32_t BeginRecord(BiffBuffer& buffer, uint16_t type);
  static void EndRecord(BiffBuffer& buffer, int32_t length_offset) { buffer.PatchBiff8RecordLength(length_offset); }

  // u16 count, u8 flag, characters.
  static void WriteLongString(BiffBuffer& buffer, const Biff8Text& text);
  // u8 count (its low 8 bits), u8 flag, characters.
  static void WriteShortString(BiffBuffer& buffer, const Biff8Text& text);

  // Globals.
  static void WriteBof(BiffBuffer& buffer, uint16_t substream);
  static void WriteInterfaceHdr(BiffBuffer& buffer);
  static void WriteMms(BiffBuffer& buffer);
  static void WriteInterfaceEnd(BiffBuffer& buffer);
  static void WriteWriteAccess(BiffBuffer& buffer);
  static void WriteCodePage(BiffBuffer& buffer);
  static void WriteDsf(BiffBuffer& buffer);
  static void WriteTabId(BiffBuffer& buffer, int32_t sheet_count);
  static void WriteFnGroupCount(BiffBuffer& buffer);
  // WINDOWPROTECT, PROTECT, PASSWORD, PROT4REV and PROT4REVPASS, all 0.
  static void WriteProtection(BiffBuffer& buffer);
  static void WriteWindow1(BiffBuffer& buffer, int32_t active_sheet);
  static void WriteBackup(BiffBuffer& buffer);
  static void WriteHideObj(BiffBuffer& buffer);
  static void WriteDate1904(BiffBuffer& buffer, bool date1904);
  static void WritePrecision(BiffBuffer& buffer);
  static void WriteRefreshAll(BiffBuffer& buffer);
  static void WriteBookBool(BiffBuffer& buffer);
  static void WriteFont(BiffBuffer& buffer);
  static void WriteFormat(BiffBuffer& buffer, int32_t format_id, std::string_view code);
  static void WriteStyleXf(BiffBuffer& buffer, int32_t format_id);
  static void WriteCellXf(BiffBuffer& buffer, int32_t format_id);
  static void WriteStyle(BiffBuffer& buffer);
  // Returns the position of the u32 stream offset, written 0.
  static int32_t WriteBoundSheet(BiffBuffer& buffer, std::string_view name);
  static void WriteEof(BiffBuffer& buffer);

  // Worksheet.
  // Returns the position of the DEFCOLWIDTH offset; the block offsets follow it.
  static int32_t WriteIndex(BiffBuffer& buffer, int32_t row_count, int32_t blocks);
  // CALCMODE through WSBOOL.
  static void WriteSheetSettings(BiffBuffer& buffer);
  static void WriteDefColWidth(BiffBuffer& buffer);
  static void WriteColInfo(BiffBuffer& buffer, int32_t column, int32_t width, int32_t xf);
  static void WriteDimensions(BiffBuffer& buffer, int32_t row_end, int32_t column_end);
  static void WriteRow(BiffBuffer& buffer, int32_t row, int32_t first_column, int32_t column_end);
  static void WriteWindow2(BiffBuffer& buffer, bool selected);

  // Cells.
  static void WriteNumber(BiffBuffer& buffer, int32_t row, int32_t column, int32_t xf, double value);
  static void WriteLabel(BiffBuffer& buffer, int32_t row, int32_t column, int32_t xf, const Biff8Text& text);
  static void WriteLabelSst(BiffBuffer& buffer, int32_t row, int32_t column, int32_t xf, int32_t index);
  static void WriteBoolErr(BiffBuffer& buffer, int32_t row, int32_t column, int32_t xf, bool value);
  static void WriteBlank(BiffBuffer& buffer, int32_t row, int32_t column, int32_t xf);

  // RK runs: consecutive RK cells of one row; one cell ends as RK, more as MULRK.
  static int32_t BeginRkRun(BiffBuffer& buffer, int32_t row, int32_t first_column);
  static void AppendRk(BiffBuffer& buffer, int32_t xf, uint32_t rk) {
    uint8_t* at = buffer.Reserve(6);
    uint16_t x = static_cast<uint16_t>(xf);
    std::memcpy(at, &x, 2);
    std::memcpy(at + 2, &rk, 4);
    buffer.Advance(6);
  }
  static void EndRkRun(BiffBuffer& buffer, int32_t header, int32_t first_column, int32_t cells);
};

}  // namespace tabrix::core::writer::xls
