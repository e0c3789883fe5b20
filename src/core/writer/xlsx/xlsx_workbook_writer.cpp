#include "core/writer/xlsx/xlsx_workbook_writer.h"

#include "core/platform/errors.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_entry_writer.h"

namespace tabrix::core::writer::xlsx {

XlsxWorkbookWriter::XlsxWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                       const XlsxWriterOptions& options)
    : PackageWorkbookWriter(std::move(output), leave_open, kTypeName), options_(options) {
  if (options_.UseSharedStrings) shared_strings_ = std::make_unique<SharedStringTable>();
}

XlsxWorkbookWriter::~XlsxWorkbookWriter() { DisposeOnDestruction(); }

std::shared_ptr<ISheetWriter> XlsxWorkbookWriter::AddSheet(std::string_view name) {
  WriterValidation::CheckAddSheet(name, ended_ || disposed_, kTypeName, sheet_active_,
                                  XlsxSheetWriter::kTypeName, sheet_names_);
  int32_t number = static_cast<int32_t>(written_sheets_.size()) + 1;
  current_ = std::make_shared<XlsxSheetWriter>(*this, *package_, std::string(name), number,
                                               options_.Compression, options_.PrefetchWrite);
  sheet_active_ = true;
  return current_;
}

void XlsxWorkbookWriter::OnSheetStarted(const std::string& name, int32_t sheet_number) {
  written_sheets_.push_back(WrittenSheet{name, sheet_number});
}

void XlsxWorkbookWriter::OnSheetEnded() noexcept {
  sheet_active_ = false;
  current_.reset();
}

void XlsxWorkbookWriter::OnSheetFaulted() noexcept {
  sheet_active_ = false;
  current_.reset();
  MarkFaulted();
}

void XlsxWorkbookWriter::WritePart(std::string_view name, std::string_view text) {
  zip::ZipEntryWriter::WriteText(*package_, name, text, options_.Compression);
}

void XlsxWorkbookWriter::WriteSharedStrings() {
  ByteBuffer part = shared_strings_->WriteXml();
  zip::ZipEntryWriter::WriteBytes(*package_, XlsxPackageParts::kSharedStringsName, part.WrittenSpan(),
                                  options_.Compression);
}

void XlsxWorkbookWriter::End() {
  BeginEnd();
  try {
    if (std::shared_ptr<XlsxSheetWriter> sheet = current_; sheet && !sheet->IsEnded()) sheet->End();
    if (written_sheets_.empty()) throw InvalidOperationException(std::string(WriterValidation::kNoSheetsXlsx));
    const bool shared = shared_strings_ != nullptr;
    WritePart(XlsxPackageParts::kPackageRelationshipsName, XlsxPackageParts::PackageRelationships());
    WritePart(XlsxPackageParts::kStylesName, XlsxPackageParts::Styles(styles_));
    if (shared) WriteSharedStrings();
    WritePart(XlsxPackageParts::kWorkbookName, XlsxPackageParts::Workbook(written_sheets_, options_.Date1904));
    WritePart(XlsxPackageParts::kWorkbookRelationshipsName,
              XlsxPackageParts::WorkbookRelationships(written_sheets_, shared));
    WritePart(XlsxPackageParts::kContentTypesName, XlsxPackageParts::ContentTypes(written_sheets_, shared));
    FinishArchive();
  } catch (...) {
    AbandonZip();
    throw;
  }
}

void XlsxWorkbookWriter::ReleaseOpenSheet() noexcept {
  if (std::shared_ptr<XlsxSheetWriter> sheet = current_; sheet && !sheet->IsEnded()) sheet->Fault();
  current_.reset();
  sheet_active_ = false;
}

}  // namespace tabrix::core::writer::xlsx
