// Options of the XLS workbook writer.
#pragma once

#include <string>

namespace tabrix::core::writer::xls {

struct XlsWriterOptions {
  // The 1904 date system instead of the 1900 one.
  bool Date1904 = false;

  std::string ToString() const;
  friend bool operator==(const XlsWriterOptions&, const XlsWriterOptions&) = default;
};

}  // namespace tabrix::core::writer::xls
