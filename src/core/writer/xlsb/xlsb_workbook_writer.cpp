/*
 * Creates the XLSB sheet writers for the base package writer. After the sheets are done, it writes
 * the workbook-level parts through WritePart, with content types last, after the parts they list.
 */
#include "core/writer/xlsb/xlsb_workbook_writer.h"

#include "core/writer/xlsb/xlsb_package_parts.h"
#include "core/writer/xlsb/xlsb_sheet_writer.h"

namespace tabrix::core::writer::xlsb {

namespace {

// These are passed to the base writer: this writer's type name, its sheets' type name, and the
// no-sheets message.
constexpr package::PackageNames kNames{XlsbWorkbookWriter::kTypeName, XlsbSheetWriter::kTypeName,
                                       WriterValidation::kNoSheets};

}  // namespace

XlsbWorkbookWriter::XlsbWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                       const XlsbWriterOptions& options)
    : package::PackageWorkbookWriter(std::move(output), leave_open, kNames, options) {}

std::shared_ptr<package::PackageSheetWriter> XlsbWorkbookWriter::CreateSheet(std::string name, int32_t number) {
  return std::make_shared<XlsbSheetWriter>(*this, std::move(name), number);
}

void XlsbWorkbookWriter::WriteWorkbookParts() {
  WritePart(package::kPackageRelationshipsName, XlsbPackageParts::PackageRelationships());
  WritePart(XlsbPackageParts::kWorkbookName, XlsbPackageParts::Workbook(Sheets(), Settings().Date1904));
  WritePart(XlsbPackageParts::kWorkbookRelationshipsName, XlsbPackageParts::WorkbookRelationships(Sheets()));
  WritePart(XlsbPackageParts::kStylesName, XlsbPackageParts::Styles(Styles()));
  // The part is written in both cases: the table's binary form, or an empty part when no table was
  // kept.
  WritePart(XlsbPackageParts::kSharedStringsName,
            SharedStrings() ? SharedStrings()->WriteBinary() : XlsbPackageParts::EmptySharedStrings());
  WritePart(XlsbPackageParts::kAppPropertiesName, XlsbPackageParts::AppProperties());
  WritePart(package::kContentTypesName, XlsbPackageParts::ContentTypes(Sheets()));
}

}  // namespace tabrix::core::writer::xlsb
