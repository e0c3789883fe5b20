// Whole entries in one call, for the small package parts built in one piece.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/writer/zip/compression_level.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer::zip {

namespace ZipEntryWriter {

// The text is UTF-8; malformed bytes are written as U+FFFD.
void WriteText(ZipPackageWriter& package, std::string_view entry_name, std::string_view text, CompressionLevel level);
// The entry is closed also when the write fails; the write's error is the one reported.
void WriteBytes(ZipPackageWriter& package, std::string_view entry_name, std::span<const uint8_t> bytes,
                CompressionLevel level);

}  // namespace ZipEntryWriter

}  // namespace tabrix::core::writer::zip
