#include "core/writer/xlsb/xlsb_workbook_writer.h"

#include "core/platform/errors.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/zip/zip_entry_writer.h"

namespace tabrix::core::writer::xlsb {

XlsbWorkbookWriter::XlsbWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                       const XlsbWriterOptions& options)
    : output_(std::move(output)), options_(options), leave_open_(leave_open) {
  if (!output_) throw ArgumentNullException("output");
  package_ = std::make_unique<zip::ZipPackageWriter>(*output_);
  if (options_.UseSharedStrings) shared_strings_ = std::make_unique<SharedStringTable>();
}

XlsbWorkbookWriter::~XlsbWorkbookWriter() {
  if (disposed_) return;
  disposed_ = true;
  if (!archive_done_) AbandonZip();
  CloseOutput();
}

std::shared_ptr<ISheetWriter> XlsbWorkbookWriter::AddSheet(std::string_view name) {
  WriterValidation::CheckAddSheet(name, closed_ || disposed_, kTypeName, active_ != nullptr,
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
  closed_ = true;
  failed_ = true;
}

void XlsbWorkbookWriter::WritePart(std::string_view name, std::string_view text) {
  zip::ZipEntryWriter::WriteText(*package_, name, text, options_.Compression);
}

void XlsbWorkbookWriter::WritePart(std::string_view name, const BiffBuffer& part) {
  zip::ZipEntryWriter::WriteBytes(*package_, name, part.WrittenSpan(), options_.Compression);
}

void XlsbWorkbookWriter::End() {
  if (closed_ || disposed_) throw ObjectDisposedException(std::string(kTypeName));
  closed_ = true;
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
    archive_done_ = true;
    package_->Finish();
  } catch (...) {
    AbandonZip();
    throw;
  }
}

void XlsbWorkbookWriter::AbandonZip() noexcept {
  failed_ = true;
  if (std::shared_ptr<XlsbSheetWriter> sheet = active_; sheet && !sheet->IsEnded()) sheet->Fault();
  active_.reset();
  if (!archive_done_) {
    archive_done_ = true;
    package_->Abandon();
  }
}

void XlsbWorkbookWriter::CloseOutput() noexcept {
  if (leave_open_) return;
  FailureCleanup::Dispose(output_);
}

void XlsbWorkbookWriter::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  try {
    if (closed_) {
      if (!archive_done_) AbandonZip();
    } else if (!finished_sheets_.empty() || active_) {
      disposed_ = false;  // End refuses a disposed writer
      End();
      disposed_ = true;
    } else {
      closed_ = true;
      archive_done_ = true;
      package_->Finish();
    }
    if (!leave_open_) {
      if (failed_) {
        FailureCleanup::Dispose(output_);
      } else {
        output_->Close();
      }
    }
  } catch (...) {
    disposed_ = true;
    failed_ = true;
    CloseOutput();
    throw;
  }
}

}  // namespace tabrix::core::writer::xlsb
