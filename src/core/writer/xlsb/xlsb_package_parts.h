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

class XlsbPackageParts {
 public:
  static constexpr std::string_view kPackageRelationshipsName = "_rels/.rels";
  static constexpr std::string_view kWorkbookName = "xl/workbook.bin";
  static constexpr std::string_view kWorkbookRelationshipsName = "xl/_rels/workbook.bin.rels";
  static constexpr std::string_view kStylesName = "xl/styles.bin";
  static constexpr std::string_view kSharedStringsName = "xl/sharedStrings.bin";
  static constexpr std::string_view kAppPropertiesName = "docProps/app.xml";
  static constexpr std::string_view kContentTypesName = "[Content_Types].xml";

  static std::string WorksheetName(int32_t sheet_number);

  static std::string_view PackageRelationships();
  static std::string_view AppProperties();
  static std::string WorkbookRelationships(std::span<const package::PackageSheet> sheets);
  static std::string ContentTypes(std::span<const package::PackageSheet> sheets);

  static ByteBuffer Workbook(std::span<const package::PackageSheet> sheets, bool date1904);
  static ByteBuffer Styles(const StyleTable& styles);
  // The shared-strings part of a workbook written without shared strings.
  static ByteBuffer EmptySharedStrings();
};

}  // namespace tabrix::core::writer::xlsb
