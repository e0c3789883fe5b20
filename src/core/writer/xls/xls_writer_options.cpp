/*
 * Formats the options as "XlsWriterOptions { Date1904 = ... }", using text::Bool for the flag.
 */
#include "core/writer/xls/xls_writer_options.h"

#include "core/platform/text.h"

namespace tabrix::core::writer::xls {

std::string XlsWriterOptions::ToString() const {
  return std::string("XlsWriterOptions { Date1904 = ") + text::Bool(Date1904) + " }";
}

}  // namespace tabrix::core::writer::xls
