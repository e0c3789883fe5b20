/*
 * Appends each cell's XML to the row buffer that the row writer shares with its sheet, with one
 * method for each kind of value. Every path takes a style from BeginCell, writes exactly one cell
 * through CellXml, then increments column_ so the next cell gets the next column. Text goes
 * through WriteChars, which enforces the cell text limit and then writes either a shared-string
 * reference, when a table exists, or an inline string. Raw UTF-8 bytes skip WriteChars only when
 * there is no table and CellXml accepts them unchanged.
 */
#include "core/writer/xlsx/xlsx_row_writer.h"

#include "core/cells/limit_guards.h"
#include "core/cells/number_text.h"
#include "core/platform/utf8.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/xlsx/cell_xml.h"

namespace tabrix::core::writer::xlsx {

namespace {

// Reinterprets the bytes as characters without copying or validating them, so the view lives only
// as long as the span.
std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void XlsxRowWriter::WriteEmpty() {
  int32_t style = BeginCell();
  CellXml::WriteEmptyCell(buffer_, column_, style);
  ++column_;
}

void XlsxRowWriter::WriteNumberCell(double value, int32_t style) {
  CellXml::WriteNumberCell(buffer_, value, column_, style);
  ++column_;
}

void XlsxRowWriter::WriteChars(std::string_view text, int32_t style) {
  // A UTF-16 unit never takes less than one UTF-8 byte, so short text needs no count.
  if (text.size() > static_cast<size_t>(cells::LimitGuards::kMaxCellTextChars)) {
    // Only text longer than the limit in bytes is counted in UTF-16 units. For example, text made
    // of 3-byte characters has a third as many units as bytes, so it can pass even though its byte
    // length would fail.
    size_t units = utf8::Utf16Length(text);
    if (units > static_cast<size_t>(cells::LimitGuards::kMaxCellTextChars)) {
      cells::LimitGuards::ThrowCellTextTooLong(static_cast<int64_t>(units), "value");
    }
  }
  // With a table, the cell stores the index GetOrAdd returns, so repeated text is kept once in the
  // shared-strings part.
  if (SharedStringTable* shared = SharedStrings()) {
    CellXml::WriteSharedStringCell(buffer_, shared->GetOrAdd(text), column_, style);
  } else {
    CellXml::WriteInlineStringCell(buffer_, text, column_, style);
  }
  ++column_;
}

void XlsxRowWriter::WriteString(std::optional<std::string_view> text) {
  // An absent value becomes an empty cell, not an empty string; WriteEmpty calls BeginCell itself,
  // so each cell still calls it once.
  if (!text) return WriteEmpty();
  WriteChars(*text, BeginCell());
}

void XlsxRowWriter::WriteUtf8(std::span<const uint8_t> bytes) {
  int32_t style = BeginCell();
  // With a shared-string table, the text must pass through GetOrAdd, so the verbatim path is open
  // only without one.
  if (SharedStrings() == nullptr && CellXml::CanWriteUtf8Verbatim(bytes)) {
    CellXml::WriteInlineUtf8Cell(buffer_, bytes, column_, style);
    ++column_;
    return;
  }
  WriteChars(AsText(bytes), style);
}

void XlsxRowWriter::WriteBoolean(bool value) {
  int32_t style = BeginCell();
  CellXml::WriteBooleanCell(buffer_, value, column_, style);
  ++column_;
}

void XlsxRowWriter::Write(int64_t value) {
  int32_t style = BeginCell();
  // Writes straight into reserved room: OpenValue puts the cell head there, the digits follow at
  // its end, and CloseValue is given the total length.
  std::span<uint8_t> room(buffer_.Reserve(kIntegerCellRoom), kIntegerCellRoom);
  int32_t length = CellXml::OpenValue(room, column_, style, {});
  length += cells::NumberText::WriteInt64(value, room.data() + length);
  CellXml::CloseValue(buffer_, room, length);
  ++column_;
}

void XlsxRowWriter::Write(double value) {
  int32_t style = BeginCell();
  // The style is taken here because WriteNumberCell does not call BeginCell.
  WriteNumberCell(value, style);
}

}  // namespace tabrix::core::writer::xlsx
