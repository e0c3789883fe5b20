/*
 * Serializes the BIFF8 records of an XLS workbook into a ByteBuffer, one function per record kind,
 * each appending a whole record: u16 type, u16 payload length, then the payload. Records of
 * variable length call BeginRecord, which writes a zero length placeholder and returns its offset,
 * and EndRecord, which has the buffer patch that placeholder once the payload is in. Text is first
 * measured by Biff8Text::Measure, which counts UTF-16 units and decides whether the one-byte form
 * fits, and is then emitted by WriteChars in that same form, so the count and flag written by the
 * string helpers always agree with the bytes. Cell records share a ten-byte head, and RK runs
 * reserve their header first and fill in type and length when the run closes.
 */
#include "core/writer/xls/biff8_records.h"

#include <array>
#include <cstring>

#include "core/formats/biff8_records.h"
#include "core/platform/utf8.h"

namespace tabrix::core::writer::xls {

namespace biff = formats::biff8;

namespace {

// A BIFF8 byte can hold U+0000-U+00FF, but U+0080-U+009F are kept 16-bit
// because readers map those bytes through a code page.
constexpr bool Compressible(char32_t c) noexcept { return c < 0x80 || (c >= 0xA0 && c <= 0xFF); }

// Only the low 16 bits survive the cast, e.g. 65537 is written as 1.
void Put16(ByteBuffer& buffer, int32_t value) { buffer.WriteUInt16(static_cast<uint16_t>(value)); }
// The cast to int32_t keeps the bit pattern, so an unsigned value such as 0xFFFFFFFF reaches
// WriteInt32 as -1.
void Put32(ByteBuffer& buffer, uint32_t value) { buffer.WriteInt32(static_cast<int32_t>(value)); }

// A fixed record: type, length, then the u16 values given.
template <size_t N>
void Fixed16(ByteBuffer& buffer, uint16_t type, const std::array<uint16_t, N>& values) {
  // The length is 2 * N, e.g. Fixed16<9> writes 18, making a 22-byte record with its header.
  Put16(buffer, type);
  Put16(buffer, static_cast<int32_t>(2 * N));
  for (uint16_t v : values) buffer.WriteUInt16(v);
}

// Writes type, length, row, column and XF as five u16 in one copy; length counts the six
// row/column/XF bytes plus the cell's value bytes, e.g. NUMBER passes 14 = 6 + 8.
void CellHead(ByteBuffer& buffer, uint16_t type, int32_t length, int32_t row, int32_t column, int32_t xf) {
  // The bytes are filled through the reserved pointer before Advance moves the buffer's length
  // past them.
  uint8_t* at = buffer.Reserve(10);
  const uint16_t head[5] = {type, static_cast<uint16_t>(length), static_cast<uint16_t>(row),
                            static_cast<uint16_t>(column), static_cast<uint16_t>(xf)};
  std::memcpy(at, head, sizeof(head));
  buffer.Advance(10);
}

// The fixed 16 bytes each XF record carries after its font and format fields; the style and cell
// forms are chosen by the writer called.
constexpr std::array<uint8_t, 16> kStyleXfTail = {0xF5, 0xFF, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x20};
constexpr std::array<uint8_t, 16> kCellXfTail = {0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0, 0x20};

}  // namespace

// Scans the leading ASCII run without decoding, since each such byte is one compressible UTF-16
// unit; after the first byte of 0x80 or above, every character is decoded, a code point of U+10000
// or more counts 2 units, and any character outside the compressible ranges sets HighByte.
// Example: "é€" gives U+00E9 (compressible) and U+20AC (not), so Chars is 2 and HighByte is true.
Biff8Text Biff8Text::Measure(std::string_view utf8) noexcept {
  Biff8Text text{utf8, 0, false};
  size_t i = 0;
  // ASCII runs cost one compare per byte.
  while (i < utf8.size() && static_cast<uint8_t>(utf8[i]) < 0x80) ++i;
  int64_t chars = static_cast<int64_t>(i);
  while (i < utf8.size()) {
    size_t length = 1;
    char32_t c = static_cast<uint8_t>(utf8[i]);
    // ASCII bytes inside the tail skip DecodeOne; for others DecodeOne reports in length how many
    // bytes it consumed.
    if (c >= 0x80) c = utf8::DecodeOne(utf8, i, &length);
    if (!Compressible(c)) text.HighByte = true;
    chars += c >= 0x10000 ? 2 : 1;
    i += length;
  }
  text.Chars = chars;
  return text;
}

// HighByte text is re-encoded as UTF-16 from the UTF-8; otherwise every character is below U+0100
// and one unit, so it fits in one byte.
void Biff8Text::WriteChars(ByteBuffer& buffer) const {
  if (HighByte) {
    buffer.WriteUtf16Text(Utf8);
    return;
  }
  // Without HighByte, UTF-8 size equals Chars only when every character took one byte, i.e. all
  // ASCII, so the bytes copy as they are.
  if (static_cast<int64_t>(Utf8.size()) == Chars) {
    buffer.WriteBytes(Utf8);
    return;
  }
  // Remaining case: Latin-1 letters present, e.g. "café" is 5 UTF-8 bytes but Chars 4; each
  // decoded code point is stored as its single byte, giving 63 61 66 E9, and n ends equal to Chars
  // because the decode steps match Measure's.
  uint8_t* out = buffer.Reserve(Chars);
  size_t i = 0;
  int64_t n = 0;
  while (i < Utf8.size()) {
    size_t length = 1;
    char32_t c = static_cast<uint8_t>(Utf8[i]);
    if (c >= 0x80) c = utf8::DecodeOne(Utf8, i, &length);
    out[n++] = static_cast<uint8_t>(c);
    i += length;
  }
  buffer.Advance(n);
}

// Returns the offset of the length field, just after the type, which EndRecord hands to
// PatchBiff8RecordLength.
int32_t Biff8Records::BeginRecord(ByteBuffer& buffer, uint16_t type) {
  buffer.WriteUInt16(type);
  int32_t at = buffer.Length();
  buffer.WriteUInt16(0);
  return at;
}

// Chars above 65535 keep only their low 16 bits in the count; the flag byte is 1 when UTF-16 units
// follow.
void Biff8Records::WriteLongString(ByteBuffer& buffer, const Biff8Text& text) {
  Put16(buffer, static_cast<int32_t>(text.Chars));
  buffer.WriteByte(text.HighByte ? 1 : 0);
  text.WriteChars(buffer);
}

// The count byte keeps only the low 8 bits of Chars, e.g. 300 is written as 44.
void Biff8Records::WriteShortString(ByteBuffer& buffer, const Biff8Text& text) {
  buffer.WriteByte(static_cast<uint8_t>(text.Chars));
  buffer.WriteByte(text.HighByte ? 1 : 0);
  text.WriteChars(buffer);
}

// A 16-byte payload: version and substream type, then two fixed u16 and two u32 values.
void Biff8Records::WriteBof(ByteBuffer& buffer, uint16_t substream) {
  Put16(buffer, biff::kBof);
  Put16(buffer, 16);
  Put16(buffer, biff::kBiff8Version);
  Put16(buffer, substream);
  Put16(buffer, 0x0DBB);
  Put16(buffer, 0x07CC);
  Put32(buffer, 0);
  Put32(buffer, 6);
}

void Biff8Records::WriteInterfaceHdr(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x00E1, {0x04B0}); }

void Biff8Records::WriteMms(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x00C1, {0}); }

void Biff8Records::WriteInterfaceEnd(ByteBuffer& buffer) { Fixed16<0>(buffer, 0x00E2, {}); }

// The payload is fixed at 112 bytes: u16 character count, flag 0 (one-byte text), the 6 name
// bytes, then 112 - 3 - 6 = 103 spaces.
void Biff8Records::WriteWriteAccess(ByteBuffer& buffer) {
  static constexpr std::string_view kUser = "Tabrix";
  static constexpr int32_t kPayload = 112;
  Put16(buffer, 0x005C);
  Put16(buffer, kPayload);
  Put16(buffer, static_cast<int32_t>(kUser.size()));
  buffer.WriteByte(0);
  buffer.WriteBytes(kUser);
  const int64_t spaces = kPayload - 3 - static_cast<int64_t>(kUser.size());
  std::memset(buffer.Reserve(spaces), 0x20, static_cast<size_t>(spaces));
  buffer.Advance(spaces);
}

void Biff8Records::WriteCodePage(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x0042, {0x04B0}); }

void Biff8Records::WriteDsf(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x0161, {0}); }

// One u16 per sheet, numbered from 1, e.g. 3 sheets give a 6-byte payload of 1, 2, 3.
void Biff8Records::WriteTabId(ByteBuffer& buffer, int32_t sheet_count) {
  int32_t at = BeginRecord(buffer, 0x013D);
  for (int32_t i = 1; i <= sheet_count; ++i) Put16(buffer, i);
  EndRecord(buffer, at);
}

void Biff8Records::WriteFnGroupCount(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x009C, {0x0011}); }

// Five records, each carrying a single u16 of 0.
void Biff8Records::WriteProtection(ByteBuffer& buffer) {
  for (uint16_t type : {0x0019, 0x0012, 0x0013, 0x01AF, 0x01BC}) Fixed16<1>(buffer, type, {0});
}

// active_sheet is the sixth of nine u16 fields and is truncated to 16 bits; the other eight are
// fixed.
void Biff8Records::WriteWindow1(ByteBuffer& buffer, int32_t active_sheet) {
  Fixed16<9>(buffer, 0x003D,
             {0x7FFF, 0x7FFF, 0x7080, 0x3930, 0x0038, static_cast<uint16_t>(active_sheet), 0, 1, 0x0258});
}

void Biff8Records::WriteBackup(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x0040, {0}); }
void Biff8Records::WriteHideObj(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x008D, {0}); }
void Biff8Records::WriteDate1904(ByteBuffer& buffer, bool date1904) {
  Fixed16<1>(buffer, biff::kDateMode, {static_cast<uint16_t>(date1904 ? 1 : 0)});
}
void Biff8Records::WritePrecision(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x000E, {1}); }
void Biff8Records::WriteRefreshAll(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x01B7, {0}); }
void Biff8Records::WriteBookBool(ByteBuffer& buffer) { Fixed16<1>(buffer, 0x00DA, {0}); }

// Variable length because the face name is a short string: five u16 fields, four zero bytes, then
// "Arial" as 5 one-byte characters.
void Biff8Records::WriteFont(ByteBuffer& buffer) {
  static constexpr std::string_view kName = "Arial";
  int32_t at = BeginRecord(buffer, 0x0031);
  Put16(buffer, 220);
  Put16(buffer, 0);
  Put16(buffer, 0x7FFF);
  Put16(buffer, 400);
  Put16(buffer, 0);
  for (int i = 0; i < 4; ++i) buffer.WriteByte(0);
  WriteShortString(buffer, Biff8Text::Measure(kName));
  EndRecord(buffer, at);
}

// A format code with any character outside the compressible ranges is stored as UTF-16, which
// changes the record length EndRecord patches.
void Biff8Records::WriteFormat(ByteBuffer& buffer, int32_t format_id, std::string_view code) {
  int32_t at = BeginRecord(buffer, biff::kFormat);
  Put16(buffer, format_id);
  WriteLongString(buffer, Biff8Text::Measure(code));
  EndRecord(buffer, at);
}

// Fixed 20-byte payload: u16 0, the format id, then the 16 tail bytes; WriteCellXf has the same
// layout with the other tail.
void Biff8Records::WriteStyleXf(ByteBuffer& buffer, int32_t format_id) {
  Put16(buffer, biff::kXf);
  Put16(buffer, 20);
  Put16(buffer, 0);
  Put16(buffer, format_id);
  buffer.WriteBytes(kStyleXfTail);
}

void Biff8Records::WriteCellXf(ByteBuffer& buffer, int32_t format_id) {
  Put16(buffer, biff::kXf);
  Put16(buffer, 20);
  Put16(buffer, 0);
  Put16(buffer, format_id);
  buffer.WriteBytes(kCellXfTail);
}

// A fixed 4-byte payload: one u16 and two bytes.
void Biff8Records::WriteStyle(ByteBuffer& buffer) {
  Put16(buffer, 0x0293);
  Put16(buffer, 4);
  Put16(buffer, 0x8000);
  buffer.WriteByte(0);
  buffer.WriteByte(0xFF);
}

// The u32 stream offset field is written as 0 and its buffer position returned so the value can be
// written over it; the sheet name follows as a short string.
int32_t Biff8Records::WriteBoundSheet(ByteBuffer& buffer, std::string_view name) {
  int32_t at = BeginRecord(buffer, biff::kBoundSheet);
  int32_t offset_field = buffer.Length();
  Put32(buffer, 0);
  buffer.WriteByte(0);
  buffer.WriteByte(0);
  WriteShortString(buffer, Biff8Text::Measure(name));
  EndRecord(buffer, at);
  return offset_field;
}

void Biff8Records::WriteEof(ByteBuffer& buffer) { Fixed16<0>(buffer, biff::kEof, {}); }

// Payload is two zero u32, row_count, a zero placeholder for the DEFCOLWIDTH offset and one zero
// u32 per block; block b's slot sits at the returned position + 4 * (b + 1). Example: blocks 2
// gives a 24-byte payload.
int32_t Biff8Records::WriteIndex(ByteBuffer& buffer, int32_t row_count, int32_t blocks) {
  int32_t at = BeginRecord(buffer, biff::kIndex);
  Put32(buffer, 0);
  Put32(buffer, 0);
  Put32(buffer, static_cast<uint32_t>(row_count));
  int32_t defcolwidth_field = buffer.Length();
  Put32(buffer, 0);
  for (int32_t b = 0; b < blocks; ++b) Put32(buffer, 0);
  EndRecord(buffer, at);
  return defcolwidth_field;
}

// DELTA is written by hand because its payload is an 8-byte double rather than u16 values.
void Biff8Records::WriteSheetSettings(ByteBuffer& buffer) {
  Fixed16<1>(buffer, 0x000D, {1});    // CALCMODE
  Fixed16<1>(buffer, 0x000C, {100});  // CALCCOUNT
  Fixed16<1>(buffer, 0x000F, {1});    // REFMODE
  Fixed16<1>(buffer, 0x0011, {0});    // ITERATION
  Put16(buffer, 0x0010);              // DELTA
  Put16(buffer, 8);
  buffer.WriteDouble(0.001);
  Fixed16<1>(buffer, 0x005F, {1});             // SAVERECALC
  Fixed16<1>(buffer, 0x002A, {0});             // PRINTHEADERS
  Fixed16<1>(buffer, 0x002B, {0});             // PRINTGRIDLINES
  Fixed16<1>(buffer, 0x0082, {1});             // GRIDSET
  Fixed16<4>(buffer, 0x0080, {0, 0, 0, 0});    // GUTS
  Fixed16<2>(buffer, 0x0225, {0, 0x00FF});     // DEFAULTROWHEIGHT
  Fixed16<1>(buffer, 0x0081, {0x04C1});        // WSBOOL
}

void Biff8Records::WriteDefColWidth(ByteBuffer& buffer) { Fixed16<1>(buffer, biff::kDefColWidth, {8}); }

// First and last column are the same, so each record covers exactly one column.
void Biff8Records::WriteColInfo(ByteBuffer& buffer, int32_t column, int32_t width, int32_t xf) {
  Fixed16<6>(buffer, biff::kColInfo,
             {static_cast<uint16_t>(column), static_cast<uint16_t>(column), static_cast<uint16_t>(width),
              static_cast<uint16_t>(xf), 0, 0});
}

// A 14-byte payload: first row u32 0, row_end as u32, first column 0, column_end as u16 and a
// trailing 0.
void Biff8Records::WriteDimensions(ByteBuffer& buffer, int32_t row_end, int32_t column_end) {
  Put16(buffer, biff::kDimensions);
  Put16(buffer, 14);
  Put32(buffer, 0);
  Put32(buffer, static_cast<uint32_t>(row_end));
  Put16(buffer, 0);
  Put16(buffer, column_end);
  Put16(buffer, 0);
}

// Eight u16 give a 16-byte payload, so with its 4-byte header the record is kRowRecordSize (20)
// bytes.
void Biff8Records::WriteRow(ByteBuffer& buffer, int32_t row, int32_t first_column, int32_t column_end) {
  Fixed16<8>(buffer, biff::kRow,
             {static_cast<uint16_t>(row), static_cast<uint16_t>(first_column), static_cast<uint16_t>(column_end),
              0x00FF, 0, 0, 0x0100, 0x000F});
}

// selected picks between two option words; the payload is 18 bytes: eight u16 and one u32.
void Biff8Records::WriteWindow2(ByteBuffer& buffer, bool selected) {
  Put16(buffer, biff::kWindow2);
  Put16(buffer, 18);
  Put16(buffer, selected ? 0x06B6 : 0x00B6);
  Put16(buffer, 0);
  Put16(buffer, 0);
  Put16(buffer, 0x0040);
  Put16(buffer, 0);
  Put16(buffer, 0);
  Put16(buffer, 0);
  Put32(buffer, 0);
}

// NUMBER length 14: the six head bytes plus the 8-byte double.
void Biff8Records::WriteNumber(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, double value) {
  CellHead(buffer, biff::kNumber, 14, row, column, xf);
  buffer.WriteDouble(value);
}

// Length 9 + ByteLength: six head bytes, u16 count and flag byte, then the characters; "abc" gives
// 12, "€" (HighByte) gives 11.
void Biff8Records::WriteLabel(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, const Biff8Text& text) {
  CellHead(buffer, biff::kLabel, static_cast<int32_t>(9 + text.ByteLength()), row, column, xf);
  WriteLongString(buffer, text);
}

// Length 10: six head bytes plus the u32 index.
void Biff8Records::WriteLabelSst(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, int32_t index) {
  CellHead(buffer, biff::kLabelSst, 10, row, column, xf);
  Put32(buffer, static_cast<uint32_t>(index));
}

// Length 8: six head bytes, the value byte and a second byte written 0.
void Biff8Records::WriteBoolErr(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf, bool value) {
  CellHead(buffer, biff::kBoolErr, 8, row, column, xf);
  buffer.WriteByte(value ? 1 : 0);
  buffer.WriteByte(0);
}

// Only the six head bytes; the length field holds 6.
void Biff8Records::WriteBlank(ByteBuffer& buffer, int32_t row, int32_t column, int32_t xf) {
  CellHead(buffer, biff::kBlank, 6, row, column, xf);
}

// Records where the run starts, reserves room, skips the 4 type/length bytes EndRkRun fills later,
// then writes row and first column; AppendRk adds 6 bytes per cell.
int32_t Biff8Records::BeginRkRun(ByteBuffer& buffer, int32_t row, int32_t first_column) {
  int32_t header = buffer.Length();
  buffer.Reserve(8);
  buffer.Advance(4);
  Put16(buffer, row);
  Put16(buffer, first_column);
  return header;
}

// One cell becomes RK with length 10 (row, column, XF, u32 value); more become MULRK with 6 *
// cells + 6, the trailing last-column u16 appended here. Example: 3 cells from column 2 give
// length 24 and last column 4.
void Biff8Records::EndRkRun(ByteBuffer& buffer, int32_t header, int32_t first_column, int32_t cells) {
  uint16_t head[2];
  if (cells == 1) {
    head[0] = biff::kRk;
    head[1] = 10;
  } else {
    head[0] = biff::kMulRk;
    head[1] = static_cast<uint16_t>(6 * cells + 6);
    Put16(buffer, first_column + cells - 1);
  }
  // Data() is read after the final append, so the type and length land in the buffer's current
  // storage at the header offset.
  std::memcpy(buffer.Data() + header, head, sizeof(head));
}

}  // namespace tabrix::core::writer::xls
