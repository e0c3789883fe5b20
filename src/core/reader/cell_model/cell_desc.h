// One non-blank cell of the current row. Fixed at 32 bytes: the growth limits
// count the descriptor array at that size against MaxCellBytes.
#pragma once

#include <cstdint>

namespace tabrix::core::reader::cell_model {

// Cell kinds.
inline constexpr uint8_t kCellEmpty = 0;  // a CSV field with nothing in it
inline constexpr uint8_t kCellString = 1;
inline constexpr uint8_t kCellNumber = 2;
inline constexpr uint8_t kCellDate = 3;  // a number whose style is a date format
inline constexpr uint8_t kCellBoolean = 4;  // text "0" or "1"
inline constexpr uint8_t kCellError = 6;  // text such as "#N/A"

// Regions a cell's text can live in.
inline constexpr uint8_t kTextInRow = 0;  // the accumulator's row text
inline constexpr uint8_t kTextInSharedStrings = 1;  // the workbook's shared-string bytes
inline constexpr uint8_t kTextInSource = 2;  // the reader's input window

struct CellDesc {
  double Number = 0;  // the value when HasNumber is set
  int32_t Column = 0;
  int32_t TextOffset = 0;
  int32_t TextLength = 0;  // 0 when the value lives only in Number
  int32_t Style = 0;
  int32_t SharedStringIndex = -1;
  uint8_t Kind = kCellEmpty;
  uint8_t TextSource = kTextInRow;
  bool HasNumber = false;
};

static_assert(sizeof(CellDesc) == 32, "limits count 32 bytes per descriptor");

}  // namespace tabrix::core::reader::cell_model
