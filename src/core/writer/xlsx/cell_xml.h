// One SpreadsheetML worksheet cell written straight into a pooled buffer.
// Cells carry no "r" attribute: they follow one another without gaps, so a
// reader places them by position.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/writer/biff_buffer.h"

namespace tabrix::core::writer {

class CellXml {
 public:
  static constexpr int32_t kMaxColumns = 16'384;
  // Room each cell kind reserves beyond the buffer's length.
  static constexpr int32_t kValueCellRoom = 88;
  static constexpr int32_t kEmptyCellRoom = 49;
  static constexpr int32_t kUtf8CellRoom = 68;
  static constexpr int32_t kTextCellRoom = 48;
  static constexpr int32_t kMaxVerbatimBytes = 32'767;

  // "<c", an "s" attribute unless style is 0, a "t" attribute when given, ">".
  static int32_t WriteCellHead(std::span<uint8_t> span, int32_t column, int32_t style,
                               std::string_view type_attribute);

  static void WriteEmptyCell(BiffBuffer& buffer, int32_t column, int32_t style);
  static void WriteInlineStringCell(BiffBuffer& buffer, std::string_view text, int32_t column, int32_t style);
  // The caller has checked the bytes with CanWriteUtf8Verbatim.
  static void WriteInlineUtf8Cell(BiffBuffer& buffer, std::span<const uint8_t> bytes, int32_t column,
                                  int32_t style);
  static void WriteSharedStringCell(BiffBuffer& buffer, int32_t index, int32_t column, int32_t style);
  static void WriteBooleanCell(BiffBuffer& buffer, bool value, int32_t column, int32_t style);
  static void WriteNumberCell(BiffBuffer& buffer, double value, int32_t column, int32_t style);

  // The head followed by "<v>"; the caller writes the value after it.
  static int32_t OpenValue(std::span<uint8_t> span, int32_t column, int32_t style,
                           std::string_view type_attribute);
  // Appends "</v></c>" after length bytes of span, which starts at the
  // buffer's length, and commits them.
  static void CloseValue(BiffBuffer& buffer, std::span<uint8_t> span, int32_t length);

  // Whether UTF-8 input may be copied into an inline string without decoding.
  static bool CanWriteUtf8Verbatim(std::span<const uint8_t> bytes) noexcept;
  static bool NeedsSpacePreserve(std::string_view text) noexcept;

  [[noreturn]] static void ThrowNonFinite(std::string_view param_name, double value);
};

}  // namespace tabrix::core::writer
