// One SpreadsheetML worksheet cell written straight into a pooled buffer.
// Cells carry no "r" attribute: they follow one another without gaps, so a
// reader places them by position.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::xlsx {

namespace CellXml {

inline constexpr int32_t kMaxColumns = 16'384;
// Room each cell kind reserves beyond the buffer's length.
inline constexpr int32_t kValueCellRoom = 88;
inline constexpr int32_t kEmptyCellRoom = 49;
inline constexpr int32_t kUtf8CellRoom = 68;
inline constexpr int32_t kTextCellRoom = 48;
inline constexpr int32_t kMaxVerbatimBytes = 32'767;

// "<c", an "s" attribute unless style is 0, a "t" attribute when given, ">".
int32_t WriteCellHead(std::span<uint8_t> span, int32_t column, int32_t style,
                      std::string_view type_attribute);

void WriteEmptyCell(ByteBuffer& buffer, int32_t column, int32_t style);
void WriteInlineStringCell(ByteBuffer& buffer, std::string_view text, int32_t column, int32_t style);
// The caller has checked the bytes with CanWriteUtf8Verbatim.
void WriteInlineUtf8Cell(ByteBuffer& buffer, std::span<const uint8_t> bytes, int32_t column,
                         int32_t style);
void WriteSharedStringCell(ByteBuffer& buffer, int32_t index, int32_t column, int32_t style);
void WriteBooleanCell(ByteBuffer& buffer, bool value, int32_t column, int32_t style);
void WriteNumberCell(ByteBuffer& buffer, double value, int32_t column, int32_t style);

// The head followed by "<v>"; the caller writes the value after it.
int32_t OpenValue(std::span<uint8_t> span, int32_t column, int32_t style,
                  std::string_view type_attribute);
// Appends "</v></c>" after length bytes of span, which starts at the
// buffer's length, and commits them.
void CloseValue(ByteBuffer& buffer, std::span<uint8_t> span, int32_t length);

// Whether UTF-8 input may be copied into an inline string without decoding.
bool CanWriteUtf8Verbatim(std::span<const uint8_t> bytes) noexcept;
bool NeedsSpacePreserve(std::string_view text) noexcept;

}  // namespace CellXml

}  // namespace tabrix::core::writer::xlsx
