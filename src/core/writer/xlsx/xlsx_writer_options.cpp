#include "core/writer/xlsx/xlsx_writer_options.h"

#include "core/platform/text.h"

namespace tabrix::core::writer::xlsx {

namespace {

std::string LevelName(zip::CompressionLevel level) {
  switch (level) {
    case zip::CompressionLevel::Optimal: return "Optimal";
    case zip::CompressionLevel::Fastest: return "Fastest";
    case zip::CompressionLevel::NoCompression: return "NoCompression";
    case zip::CompressionLevel::SmallestSize: return "SmallestSize";
  }
  return text::Decimal(static_cast<int32_t>(level));
}

const char* Flag(bool value) { return value ? "True" : "False"; }

}  // namespace

std::string XlsxWriterOptions::ToString() const {
  return std::string("XlsxWriterOptions { Date1904 = ") + Flag(Date1904) + ", Compression = " +
         LevelName(Compression) + ", UseSharedStrings = " + Flag(UseSharedStrings) +
         ", PrefetchWrite = " + Flag(PrefetchWrite) + " }";
}

}  // namespace tabrix::core::writer::xlsx
