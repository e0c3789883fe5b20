// Settings of an XLSX workbook writer; compared by value.
#pragma once

#include "core/writer/zip/compression_level.h"

namespace tabrix::core::writer::xlsx {

struct XlsxWriterOptions {
  // Dates use the 1904 system, and the workbook part says so.
  bool Date1904 = false;
  zip::CompressionLevel Compression = zip::CompressionLevel::Fastest;
  // Text cells refer to a shared-strings part instead of carrying their text.
  bool UseSharedStrings = false;
  // Worksheet parts are compressed and written on a background thread.
  bool PrefetchWrite = false;

  friend bool operator==(const XlsxWriterOptions&, const XlsxWriterOptions&) = default;
};

}  // namespace tabrix::core::writer::xlsx
