// Settings of the CSV reader. Changed only by copying, so a shared instance
// is never modified under a reader that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/text_encoding.h"

namespace tabrix::core::reader::csv {

struct CsvReaderOptions {
  uint8_t Delimiter = 0x2C;
  uint8_t Quote = 0x22;
  // None and any UTF-8 encoding both mean the bytes are read as they are.
  std::optional<TextEncoding> Encoding;
  bool DetectEncodingFromByteOrderMark = true;
  // Effective cell limit and interning switch that the enumerator reads.
  int32_t MaxCellBytes = 33'554'432;
  // The setting MaxCellBytes came from, as the limit's message names it.
  const char* MaxCellBytesName = "MaxCellBytes";
  bool InternStrings = false;
  // Set when the caller chose the two values above for CSV explicitly; then
  // the general reader options do not override them.
  std::optional<int32_t> MaxCellBytesOverride;
  std::optional<bool> InternStringsOverride;
  bool SniffDialect = false;

  static const CsvReaderOptions& Default();
};

}  // namespace tabrix::core::reader::csv
