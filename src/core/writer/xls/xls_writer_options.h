// Options of the XLS workbook writer.
#pragma once

namespace tabrix::core::writer::xls {

struct XlsWriterOptions {
  // The 1904 date system instead of the 1900 one.
  bool Date1904 = false;

  friend bool operator==(const XlsWriterOptions&, const XlsWriterOptions&) = default;
};

}  // namespace tabrix::core::writer::xls
