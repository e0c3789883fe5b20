// Settings of an XLSB workbook writer; compared and printed by value.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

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

  std::string ToString() const;
  friend bool operator==(const XlsbWriterOptions&, const XlsbWriterOptions&) = default;
};

}  // namespace tabrix::core::writer::xlsb

template <>
struct std::hash<tabrix::core::writer::xlsb::XlsbWriterOptions> {
  size_t operator()(const tabrix::core::writer::xlsb::XlsbWriterOptions& o) const noexcept {
    return (static_cast<size_t>(o.Compression) << 3) | (o.Date1904 ? 4u : 0u) | (o.UseSharedStrings ? 2u : 0u) |
           (o.PrefetchWrite ? 1u : 0u);
  }
};
