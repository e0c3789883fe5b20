/*
 * Connects XLSX sheet writers to the shared package workbook logic. CreateSheet makes one
 * XlsxSheetWriter for each added sheet. Once the sheets are written, WriteWorkbookParts writes the
 * package-level parts in a fixed order: package relationships, styles, shared strings (only when a
 * table exists), the workbook, its relationships, and content types.
 */
#include "core/writer/xlsx/xlsx_workbook_writer.h"

#include "core/writer/xlsx/xlsx_package_parts.h"
#include "core/writer/xlsx/xlsx_sheet_writer.h"

namespace tabrix::core::writer::xlsx {

namespace {

// Type names and the error message used when a workbook ends with no sheets.
constexpr package::PackageNames kNames{XlsxWorkbookWriter::kTypeName, XlsxSheetWriter::kTypeName,
                                       WriterValidation::kNoSheetsXlsx};

}  // namespace

XlsxWorkbookWriter::XlsxWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                       const XlsxWriterOptions& options)
    : package::PackageWorkbookWriter(std::move(output), leave_open, kNames, options) {}

std::shared_ptr<package::PackageSheetWriter> XlsxWorkbookWriter::CreateSheet(std::string name, int32_t number) {
  return std::make_shared<XlsxSheetWriter>(*this, std::move(name), number);
}

void XlsxWorkbookWriter::WriteWorkbookParts() {
  // Decided once, so the relationships and content types list the shared-strings part exactly when
  // that part was written.
  const bool shared = SharedStrings() != nullptr;
  WritePart(package::kPackageRelationshipsName, XlsxPackageParts::PackageRelationships());
  WritePart(XlsxPackageParts::kStylesName, XlsxPackageParts::Styles(Styles()));
  if (shared) WritePart(XlsxPackageParts::kSharedStringsName, SharedStrings()->WriteXml());
  // Date1904 from the settings is written into the workbook part.
  WritePart(XlsxPackageParts::kWorkbookName, XlsxPackageParts::Workbook(Sheets(), Settings().Date1904));
  WritePart(XlsxPackageParts::kWorkbookRelationshipsName, XlsxPackageParts::WorkbookRelationships(Sheets(), shared));
  WritePart(package::kContentTypesName, XlsxPackageParts::ContentTypes(Sheets(), shared));
}

}  // namespace tabrix::core::writer::xlsx
