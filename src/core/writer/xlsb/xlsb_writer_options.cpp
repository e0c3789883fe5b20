/*
 * Formats the options for display, one field per entry, with flags as True or False and the
 * compression level by name.
 */
#include "core/writer/xlsb/xlsb_writer_options.h"

namespace tabrix::core::writer::xlsb {

namespace {
const char* Flag(bool value) { return value ? "True" : "False"; }
}  // namespace

std::string XlsbWriterOptions::ToString() const {
  return std::string("XlsbWriterOptions { Date1904 = ") + Flag(Date1904) + ", Compression = " +
         zip::CompressionLevelName(Compression) + ", UseSharedStrings = " + Flag(UseSharedStrings) +
         ", PrefetchWrite = " + Flag(PrefetchWrite) + " }";
}

}  // namespace tabrix::core::writer::xlsb
