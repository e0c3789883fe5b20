#include "core/writer/xlsx/xlsx_workbook_writer.h"

#include "core/platform/errors.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_entry_writer.h"

namespace tabrix::core::writer::xlsx {

XlsxWorkbookWriter::XlsxWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                       const XlsxWriterOptions& options)
    : output_(std::move(output)), options_(options), leave_open_(leave_open) {
  if (!output_) throw ArgumentNullException("output");
  package_ = std::make_unique<zip::ZipPackageWriter>(*output_);
  if (options_.UseSharedStrings) shared_strings_ = std::make_unique<SharedStringTable>();
}

XlsxWorkbookWriter::~XlsxWorkbookWriter() {
  if (disposed_) return;
  disposed_ = true;
  if (!archive_done_) AbandonZip();
  CloseOutput();
}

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
  ended_ = true;
  failed_ = true;
}

void XlsxWorkbookWriter::WritePart(std::string_view name, std::string_view text) {
  zip::ZipEntryWriter::WriteText(*package_, name, text, options_.Compression);
}

void XlsxWorkbookWriter::WriteSharedStrings() {
  BiffBuffer part = shared_strings_->WriteXml();
  zip::ZipEntryWriter::WriteBytes(*package_, XlsxPackageParts::kSharedStringsName, part.WrittenSpan(),
                                  options_.Compression);
}

void XlsxWorkbookWriter::End() {
  if (ended_ || disposed_) throw ObjectDisposedException(std::string(kTypeName));
  ended_ = true;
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
    archive_done_ = true;
    package_->Finish();
  } catch (...) {
    AbandonZip();
    throw;
  }
}

void XlsxWorkbookWriter::AbandonZip() noexcept {
  failed_ = true;
  if (std::shared_ptr<XlsxSheetWriter> sheet = current_; sheet && !sheet->IsEnded()) sheet->Fault();
  current_.reset();
  sheet_active_ = false;
  if (!archive_done_) {
    archive_done_ = true;
    package_->Abandon();
  }
}

void XlsxWorkbookWriter::CloseOutput() noexcept {
  if (leave_open_) return;
  FailureCleanup::Dispose(output_);
}

void XlsxWorkbookWriter::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  try {
    if (ended_) {
      if (!archive_done_) AbandonZip();
    } else if (!written_sheets_.empty() || current_) {
      disposed_ = false;  // End refuses a disposed writer
      End();
      disposed_ = true;
    } else {
      ended_ = true;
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

}  // namespace tabrix::core::writer::xlsx
