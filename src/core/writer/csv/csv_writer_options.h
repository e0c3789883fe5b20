// Settings of the CSV writer. Changed only by copying, so the shared default
// is never modified under a writer that was built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/text_encoding.h"

namespace tabrix::core::writer::csv {

enum class CsvNewLine : int32_t { CarriageReturnLineFeed = 0, LineFeed = 1 };

struct CsvWriterOptions {
  uint8_t Delimiter = 0x2C;
  uint8_t Quote = 0x22;
  // None and any UTF-8 encoding both mean the UTF-8 bytes go out as they are.
  std::optional<TextEncoding> Encoding;
  bool WriteByteOrderMark = false;
  CsvNewLine NewLine = CsvNewLine::CarriageReturnLineFeed;

  static const CsvWriterOptions& Default();

  friend bool operator==(const CsvWriterOptions&, const CsvWriterOptions&) = default;
};

}  // namespace tabrix::core::writer::csv
