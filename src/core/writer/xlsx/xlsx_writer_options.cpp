/*
 * Formats the options as readable text, with each flag written as True or False and the
 * compression level written by its name.
 */
#include "core/writer/xlsx/xlsx_writer_options.h"

#include "core/platform/text.h"

namespace tabrix::core::writer::xlsx {

namespace {

const char* Flag(bool value) { return value ? "True" : "False"; }

}  // namespace

std::string XlsxWriterOptions::ToString() const {
  // Fields appear in declaration order: Date1904, Compression, UseSharedStrings, PrefetchWrite.
  return std::string("XlsxWriterOptions { Date1904 = ") + Flag(Date1904) + ", Compression = " +
         zip::CompressionLevelName(Compression) + ", UseSharedStrings = " + Flag(UseSharedStrings) +
         ", PrefetchWrite = " + Flag(PrefetchWrite) + " }";
}

}  // namespace tabrix::core::writer::xlsx
