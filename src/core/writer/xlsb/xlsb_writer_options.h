// Settings of an XLSB workbook writer; compared by value.
#pragma once

#include "core/writer/zip/compression_level.h"

namespace tabrix::core::writer::xlsb {

struct XlsbWriterOptions {
  // Dates use the 1904 system, and the workbook part says so.
  bool Date1904 = false;
  zip::CompressionLevel Compression = zip::CompressionLevel::Fastest;
  // Text cells refer to the shared-strings part instead of carrying their text.
  bool UseSharedStrings = false;
  // Worksheet parts are compressed and written on a background thread.
  bool PrefetchWrite = false;

  friend bool operator==(const XlsbWriterOptions&, const XlsbWriterOptions&) = default;
};

}  // namespace tabrix::core::writer::xlsb
