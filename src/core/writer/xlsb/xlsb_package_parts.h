// The workbook-level parts of an XLSB package, built whole once the sheets
// are written: binary parts as BIFF12 records, the package plumbing as XML
// texts with no white space between their markup.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/writer/byte_buffer.h"
#include "core/writer/package/package_workbook_writer.h"
#include "core/writer/style_table.h"

namespace tabrix::core::writer::xlsb {

namespace XlsbPackageParts {

inline constexpr std::string_view kWorkbookName = "xl/workbook.bin";
inline constexpr std::string_view kWorkbookRelationshipsName = "xl/_rels/workbook.bin.rels";
inline constexpr std::string_view kStylesName = "xl/styles.bin";
inline constexpr std::string_view kSharedStringsName = "xl/sharedStrings.bin";
inline constexpr std::string_view kAppPropertiesName = "docProps/app.xml";

std::string WorksheetName(int32_t sheet_number);

std::string_view PackageRelationships();
std::string_view AppProperties();
std::string WorkbookRelationships(std::span<const package::PackageSheet> sheets);
std::string ContentTypes(std::span<const package::PackageSheet> sheets);

ByteBuffer Workbook(std::span<const package::PackageSheet> sheets, bool date1904);
ByteBuffer Styles(const StyleTable& styles);
// The shared-strings part of a workbook written without shared strings.
ByteBuffer EmptySharedStrings();

}  // namespace XlsbPackageParts

}  // namespace tabrix::core::writer::xlsb
