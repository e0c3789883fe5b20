#include "core/writer/xlsb/xlsb_workbook_writer.h"

#include "core/platform/errors.h"
#include "core/writer/zip/zip_entry_writer.h"

namespace tabrix::core::writer::xlsb {

XlsbWorkbookWriter::XlsbWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                       const XlsbWriterOptions& options)
    : PackageWorkbookWriter(std::move(output), leave_open, kTypeName), options_(options) {
  if (options_.UseSharedStrings) shared_strings_ = std::make_unique<SharedStringTable>();
}

XlsbWorkbookWriter::~XlsbWorkbookWriter() { DisposeOnDestruction(); }

std::shared_ptr<ISheetWriter> XlsbWorkbookWriter::AddSheet(std::string_view name) {
  WriterValidation::CheckAddSheet(name, ended_ || disposed_, kTypeName, active_ != nullptr,
                                  XlsbSheetWriter::kTypeName, sheet_names_);
  int32_t number = static_cast<int32_t>(finished_sheets_.size()) + 1;
  active_ = std::make_shared<XlsbSheetWriter>(*this, *package_, std::string(name), number, options_.Date1904,
                                              options_.Compression, options_.PrefetchWrite);
  return active_;
}

void XlsbWorkbookWriter::OnSheetEnded(const XlsbSheetWriter& sheet) {
  finished_sheets_.push_back(FinishedSheet{sheet.Name(), sheet.SheetNumber()});
  active_.reset();
}

void XlsbWorkbookWriter::OnSheetFaulted() noexcept {
  active_.reset();
  MarkFaulted();
}

void XlsbWorkbookWriter::WritePart(std::string_view name, std::string_view text) {
  zip::ZipEntryWriter::WriteText(*package_, name, text, options_.Compression);
}

void XlsbWorkbookWriter::WritePart(std::string_view name, const ByteBuffer& part) {
  zip::ZipEntryWriter::WriteBytes(*package_, name, part.WrittenSpan(), options_.Compression);
}

void XlsbWorkbookWriter::End() {
  BeginEnd();
  try {
    if (std::shared_ptr<XlsbSheetWriter> sheet = active_; sheet && !sheet->IsEnded()) sheet->End();
    if (finished_sheets_.empty()) throw InvalidOperationException(std::string(WriterValidation::kNoSheets));
    WritePart(XlsbPackageParts::kPackageRelationshipsName, XlsbPackageParts::PackageRelationships());
    WritePart(XlsbPackageParts::kWorkbookName, XlsbPackageParts::Workbook(finished_sheets_, options_.Date1904));
    WritePart(XlsbPackageParts::kWorkbookRelationshipsName, XlsbPackageParts::WorkbookRelationships(finished_sheets_));
    WritePart(XlsbPackageParts::kStylesName, XlsbPackageParts::Styles(styles_));
    WritePart(XlsbPackageParts::kSharedStringsName,
              shared_strings_ ? shared_strings_->WriteBinary() : XlsbPackageParts::EmptySharedStrings());
    WritePart(XlsbPackageParts::kAppPropertiesName, XlsbPackageParts::AppProperties());
    WritePart(XlsbPackageParts::kContentTypesName, XlsbPackageParts::ContentTypes(finished_sheets_));
    FinishArchive();
  } catch (...) {
    AbandonZip();
    throw;
  }
}

void XlsbWorkbookWriter::ReleaseOpenSheet() noexcept {
  if (std::shared_ptr<XlsbSheetWriter> sheet = active_; sheet && !sheet->IsEnded()) sheet->Fault();
  active_.reset();
}

}  // namespace tabrix::core::writer::xlsb
