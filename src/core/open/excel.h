// The one entry point of the reading side: opens a workbook from a path, a
// stream or memory, in a named format or by its signature, and hands it out
// as an IExcelWorkbook. It keeps no state; every call builds its own readers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/excel_enums.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::open {

namespace Excel {
// A null options pointer means reader::TabrixOptions::Default().
std::shared_ptr<reader::IExcelWorkbook> Open(std::string_view path, reader::ExcelFileFormat format,
                                             const reader::TabrixOptions* options);
// With leave_open false the workbook owns the stream from here on.
std::shared_ptr<reader::IExcelWorkbook> Open(std::shared_ptr<Stream> stream, reader::ExcelFileFormat format,
                                             bool leave_open, const reader::TabrixOptions* options);
// The memory is read in place; the source keeps it alive for the workbook.
std::shared_ptr<reader::IExcelWorkbook> Open(std::shared_ptr<reader::byte_sources::MemoryByteSource> memory, reader::ExcelFileFormat format,
                                             const reader::TabrixOptions* options);

// The first bytes of a compound file and of a ZIP package.
bool StartsWithCompoundFile(std::span<const uint8_t> head);
bool StartsWithZip(std::span<const uint8_t> head);

void ValidateFormat(reader::ExcelFileFormat format);
// The CSV options of an open: the reader options' Csv member (or the CSV
// defaults) with the cell limit and interning taken from the reader
// options unless the CSV options set their own.
reader::csv::CsvReaderOptions ResolveCsvOptions(const reader::TabrixOptions& options);
// A compound file holding an "EncryptedPackage" stream; unreadable input
// answers false.
bool IsEncryptedPackage(std::span<const uint8_t> memory);
bool IsEncryptedPackage(Stream& stream);
}  // namespace Excel

}  // namespace tabrix::core::open
