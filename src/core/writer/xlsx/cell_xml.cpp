/*
 * Writes SpreadsheetML <c> elements for each cell kind straight into a ByteBuffer. Each writer
 * checks the column, reserves fixed room for the head and a bounded value, writes through raw
 * pointers and commits with Advance. Inline text is escaped through XmlEscape, while UTF-8
 * accepted by CanWriteUtf8Verbatim is copied as it is. OpenValue and CloseValue split a value cell
 * so a caller can format the value in between. NeedsSpacePreserve decides when an inline string
 * needs xml:space="preserve".
 */
#include "core/writer/xlsx/cell_xml.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/cells/limit_guards.h"
#include "core/cells/number_text.h"
#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xlsx/xml_escape.h"

namespace tabrix::core::writer::xlsx {

namespace {

namespace LimitGuards = cells::LimitGuards;

inline void CheckColumn(int32_t column) {
  // The unsigned cast turns a negative column into at least 2^31, so one comparison rejects it
  // along with 16384 and above.
  if (static_cast<uint32_t>(column) >= static_cast<uint32_t>(CellXml::kMaxColumns)) {
    cells::LimitGuards::ThrowColumns(column);
  }
}

inline uint8_t* Put(uint8_t* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Writes the head without the column check; returns its end.
uint8_t* PutHead(uint8_t* p, int32_t style, std::string_view type_attribute) {
  p = Put(p, "<c");
  // Style 0 is the default and is left out.
  if (style != 0) {
    p = Put(p, " s=\"");
    p += cells::NumberText::WriteInt64(style, p);
    *p++ = '"';
  }
  if (!type_attribute.empty()) {
    p = Put(p, " t=\"");
    p = Put(p, type_attribute);
    *p++ = '"';
  }
  *p++ = '>';
  return p;
}

bool IsWhiteSpace(char32_t c) noexcept {
  // ASCII space and tab through carriage return count as white space, as do the Unicode spaces and
  // separators listed below.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr std::string_view kTypeInline = "inlineStr";
constexpr std::string_view kTextStart = "<is><t>";
constexpr std::string_view kTextStartPreserve = "<is><t xml:space=\"preserve\">";
constexpr std::string_view kTextEnd = "</t></is></c>";
constexpr std::string_view kValueEnd = "</v></c>";

}  // namespace

int32_t CellXml::WriteCellHead(std::span<uint8_t> span, int32_t column, int32_t style,
                               std::string_view type_attribute) {
  CheckColumn(column);
  // Longest head: "<c s=\"-2147483648\" t=\"...\">".
  if (span.size() < 18 + type_attribute.size() + 6) throw IndexOutOfRangeException();
  return static_cast<int32_t>(PutHead(span.data(), style, type_attribute) - span.data());
}

int32_t CellXml::OpenValue(std::span<uint8_t> span, int32_t column, int32_t style,
                           std::string_view type_attribute) {
  int32_t n = WriteCellHead(span, column, style, type_attribute);
  // Nothing is committed here; CloseValue advances the buffer.
  if (span.size() < static_cast<size_t>(n) + 3) throw IndexOutOfRangeException();
  std::memcpy(span.data() + n, "<v>", 3);
  return n + 3;
}

void CellXml::CloseValue(ByteBuffer& buffer, std::span<uint8_t> span, int32_t length) {
  if (length < 0 || span.size() < static_cast<size_t>(length) + kValueEnd.size()) {
    throw IndexOutOfRangeException();
  }
  Put(span.data() + length, kValueEnd);
  buffer.Advance(length + static_cast<int64_t>(kValueEnd.size()));
}

void CellXml::WriteEmptyCell(ByteBuffer& buffer, int32_t column, int32_t style) {
  CheckColumn(column);
  uint8_t* start = buffer.Reserve(kEmptyCellRoom);
  uint8_t* p = PutHead(start, style, {});
  // Turns the head's closing '>' into "/>", so <c s="3"> becomes <c s="3"/>.
  p[-1] = '/';
  *p++ = '>';
  buffer.Advance(p - start);
}

void CellXml::WriteInlineStringCell(ByteBuffer& buffer, std::string_view text, int32_t column,
                                    int32_t style) {
  CheckColumn(column);
  std::string_view open = NeedsSpacePreserve(text) ? kTextStartPreserve : kTextStart;
  // Only the head and opening tags go into the reserved room; the escaped text and end tag grow
  // the buffer as they are written.
  uint8_t* start = buffer.Reserve(kTextCellRoom + static_cast<int64_t>(open.size()));
  uint8_t* p = PutHead(start, style, kTypeInline);
  p = Put(p, open);
  buffer.Advance(p - start);
  XmlEscape::Write(buffer, text);
  buffer.WriteBytes(kTextEnd);
}

void CellXml::WriteInlineUtf8Cell(ByteBuffer& buffer, std::span<const uint8_t> bytes, int32_t column,
                                  int32_t style) {
  CheckColumn(column);
  uint8_t* start = buffer.Reserve(kUtf8CellRoom + static_cast<int64_t>(bytes.size()));
  uint8_t* p = PutHead(start, style, kTypeInline);
  p = Put(p, kTextStart);
  // An empty span may carry a null pointer, hence the guard before memcpy.
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  p += bytes.size();
  p = Put(p, kTextEnd);
  buffer.Advance(p - start);
}

void CellXml::WriteSharedStringCell(ByteBuffer& buffer, int32_t index, int32_t column, int32_t style) {
  CheckColumn(column);
  uint8_t* start = buffer.Reserve(kValueCellRoom);
  uint8_t* p = PutHead(start, style, "s");
  p = Put(p, "<v>");
  p += cells::NumberText::WriteInt64(index, p);
  p = Put(p, kValueEnd);
  buffer.Advance(p - start);
}

void CellXml::WriteBooleanCell(ByteBuffer& buffer, bool value, int32_t column, int32_t style) {
  CheckColumn(column);
  uint8_t* start = buffer.Reserve(kValueCellRoom);
  uint8_t* p = PutHead(start, style, "b");
  p = Put(p, value ? "<v>1" : "<v>0");
  p = Put(p, kValueEnd);
  buffer.Advance(p - start);
}

void CellXml::WriteNumberCell(ByteBuffer& buffer, double value, int32_t column, int32_t style) {
  // A non-finite value is rejected before any bytes are reserved.
  if (!std::isfinite(value)) WriterValidation::ThrowNonFinite("value", value);
  CheckColumn(column);
  uint8_t* start = buffer.Reserve(kValueCellRoom);
  uint8_t* p = PutHead(start, style, {});
  p = Put(p, "<v>");
  int32_t n = 0;
  // The number's text takes at most kMaxLength bytes and is written in place inside the reserved
  // room.
  cells::NumberText::Format(value, std::span<uint8_t>(p, cells::NumberText::kMaxLength), n);
  p = Put(p + n, kValueEnd);
  buffer.Advance(p - start);
}

bool CellXml::CanWriteUtf8Verbatim(std::span<const uint8_t> bytes) noexcept {
  // Empty input, and input longer than the cell text limit, go to the careful path.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxVerbatimBytes)) return false;
  // A non-ASCII character at either end might be white space that needs
  // xml:space, so such text takes the careful path.
  auto edge_ok = [](uint8_t b) { return b < 0x80 && b != 0x09 && b != 0x0A && b != 0x0D && b != 0x20; };
  if (!edge_ok(bytes.front()) || !edge_ok(bytes.back())) return false;
  for (uint8_t b : bytes) {
    // Any stop byte means the text must be escaped rather than copied.
    if (XmlEscape::IsVerbatimStopByte(b)) return false;
  }
  return utf8::IsValid({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

bool CellXml::NeedsSpacePreserve(std::string_view text) noexcept {
  if (text.empty()) return false;
  size_t len;
  if (IsWhiteSpace(utf8::DecodeOne(text, 0, &len))) return true;
  // Back up to the start of the last sequence; a stray continuation byte
  // decodes as U+FFFD, which is not white space either way.
  size_t i = text.size() - 1;
  // For example, with "ab\xC2\xA0", index 3 is a continuation byte, so i backs up to 2 and decodes
  // U+00A0 with length 2; 2 + 2 equals the size, and the no-break space counts as white space.
  for (int k = 0; k < 3 && i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80; ++k) --i;
  char32_t last = utf8::DecodeOne(text, i, &len);
  // A last sequence that does not end exactly at the text's end is malformed, and the text is
  // taken as not needing preserve.
  if (i + len != text.size()) return false;
  return IsWhiteSpace(last);
}

}  // namespace tabrix::core::writer::xlsx
