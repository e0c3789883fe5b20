// The workbook-level parts of an XLSX package, built as whole texts once the
// sheets are written. Every part starts with the same declaration and has no
// white space between its markup.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/writer/package/package_workbook_writer.h"
#include "core/writer/style_table.h"

namespace tabrix::core::writer::xlsx {

namespace XlsxPackageParts {

inline constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
inline constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline constexpr std::string_view kStylesName = "xl/styles.xml";
inline constexpr std::string_view kSharedStringsName = "xl/sharedStrings.xml";
inline constexpr std::string_view kWorkbookName = "xl/workbook.xml";
inline constexpr std::string_view kWorkbookRelationshipsName = "xl/_rels/workbook.xml.rels";

std::string WorksheetName(int32_t sheet_number);

std::string_view PackageRelationships();
std::string Styles(const StyleTable& styles);
std::string Workbook(std::span<const package::PackageSheet> sheets, bool date1904);
std::string WorkbookRelationships(std::span<const package::PackageSheet> sheets, bool shared_strings);
std::string ContentTypes(std::span<const package::PackageSheet> sheets, bool shared_strings);

// Replaces the five markup characters and nothing else.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace XlsxPackageParts

}  // namespace tabrix::core::writer::xlsx
