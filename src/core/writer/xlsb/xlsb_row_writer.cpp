/*
 * Appends one row's cells to the sheet's record buffer as BIFF12 cell records; each is reserved,
 * filled in place and then committed with Advance. Every public write first takes the cell's style
 * from BeginCell and writes a record at column_. It then reports the column to the sheet through
 * WidenRow, so the row's span covers it, and steps column_. Empty cells and null strings only step
 * column_. Numbers use the compact RK record when the value encodes exactly, and text goes either
 * to the shared-strings table or inline as UTF-16.
 */
#include "core/writer/xlsb/xlsb_row_writer.h"

#include <cmath>
#include <cstring>

#include "core/cells/limit_guards.h"
#include "core/formats/biff12_records.h"
#include "core/formats/rk_number.h"
#include "core/platform/utf8.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xlsb/xlsb_sheet_writer.h"

namespace tabrix::core::writer::xlsb {

namespace {

namespace LimitGuards = cells::LimitGuards;

// Every cell record starts with its column and style; the style's upper
// eight flag bits stay clear.
uint8_t* PutCellHead(uint8_t* p, uint8_t record_type, uint8_t payload_size, int32_t column, int32_t style) {
  // The size goes in one byte, which works because every payload passed here is 16 bytes or fewer.
  p[0] = record_type;
  p[1] = payload_size;
  std::memcpy(p + 2, &column, 4);
  std::memcpy(p + 6, &style, 4);
  return p + 10;
}


}  // namespace

XlsbRowWriter::XlsbRowWriter(XlsbSheetWriter& sheet) : package::PackageRowWriter(sheet, kTypeName), sheet_(sheet) {}

void XlsbRowWriter::Skip() {
  // No record is written and WidenRow is not called, so the skipped column stays out of the row's
  // span.
  BeginCell();
  ++column_;
}

void XlsbRowWriter::WriteNumberCell(double value, int32_t style) {
  if (!std::isfinite(value)) WriterValidation::ThrowNonFinite("value", value);
  ByteBuffer& records = sheet_.Records();
  uint32_t rk;
  if (formats::rk::TryEncode(value, rk)) {
    // RK keeps the value in four bytes: 2 header + 4 column + 4 style + 4 value = 14; otherwise
    // the full double takes 2 + 8 + 8 = 18.
    uint8_t* p = PutCellHead(records.Reserve(14), formats::brt::kCellRk, 12, column_, style);
    std::memcpy(p, &rk, 4);
    records.Advance(14);
  } else {
    uint8_t* p = PutCellHead(records.Reserve(18), formats::brt::kCellReal, 16, column_, style);
    std::memcpy(p, &value, 8);
    records.Advance(18);
  }
  sheet_.WidenRow(column_);
  ++column_;
}

void XlsbRowWriter::AddString(std::string_view text, int32_t style) {
  const bool ascii = utf8::IsAscii(text);
  const size_t units = ascii ? text.size() : utf8::Utf16Length(text);
  // Each ASCII byte makes one UTF-16 unit, so the byte count serves as the length. The check runs
  // before anything is reserved, so a text that is too long leaves no partial record.
  if (units > static_cast<size_t>(LimitGuards::kMaxCellTextChars)) {
    LimitGuards::ThrowCellTextTooLong(static_cast<int64_t>(units), "value");
  }
  ByteBuffer& records = sheet_.Records();
  if (SharedStringTable* shared = SharedStrings()) {
    int32_t index = shared->GetOrAdd(text);
    uint8_t* p = PutCellHead(records.Reserve(14), formats::brt::kCellIsst, 12, column_, style);
    std::memcpy(p, &index, 4);
    records.Advance(14);
  } else {
    // At most 32,767 units: the payload size takes at most three bytes.
    const uint32_t payload = 12 + 2 * static_cast<uint32_t>(units);
    // For example, 100 units give a payload of 212, written as 0xD4 0x01. The 4 reserved header
    // bytes cover the type plus up to three size bytes, and Advance later commits only the bytes
    // actually used.
    uint8_t* start = records.Reserve(4 + int64_t{payload});
    uint8_t* p = start;
    *p++ = formats::brt::kCellSt;
    for (uint32_t size = payload;; size >>= 7) {
      if (size < 0x80) {
        *p++ = static_cast<uint8_t>(size);
        break;
      }
      *p++ = static_cast<uint8_t>(size | 0x80);
    }
    std::memcpy(p, &column_, 4);
    std::memcpy(p + 4, &style, 4);
    const int32_t count = static_cast<int32_t>(units);
    std::memcpy(p + 8, &count, 4);
    p += 12;
    // ASCII text becomes UTF-16LE in place: each byte is followed by a zero high byte.
    if (ascii) {
      for (char c : text) {
        *p++ = static_cast<uint8_t>(c);
        *p++ = 0;
      }
      records.Advance(p - start);
    } else {
      // The header is committed first, so WriteUtf16Text appends the text right behind it.
      records.Advance(p - start);
      records.WriteUtf16Text(text);
    }
  }
  sheet_.WidenRow(column_);
  ++column_;
}

void XlsbRowWriter::WriteString(std::optional<std::string_view> text) {
  int32_t style = BeginCell();
  // A null string leaves an empty column, the same as Skip.
  if (!text) {
    ++column_;
    return;
  }
  AddString(*text, style);
}

void XlsbRowWriter::WriteUtf8(std::span<const uint8_t> bytes) {
  int32_t style = BeginCell();
  AddString({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, style);
}

void XlsbRowWriter::WriteBoolean(bool value) {
  int32_t style = BeginCell();
  ByteBuffer& records = sheet_.Records();
  uint8_t* p = PutCellHead(records.Reserve(11), formats::brt::kCellBool, 9, column_, style);
  *p = value ? 1 : 0;
  records.Advance(11);
  sheet_.WidenRow(column_);
  ++column_;
}

void XlsbRowWriter::Write(int64_t value) {
  int32_t style = BeginCell();
  // The int64 goes through double, so magnitudes above 2^53 round to the nearest double.
  WriteNumberCell(static_cast<double>(value), style);
}

void XlsbRowWriter::Write(double value) {
  int32_t style = BeginCell();
  WriteNumberCell(value, style);
}

}  // namespace tabrix::core::writer::xlsb
