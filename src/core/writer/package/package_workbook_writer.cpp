/*
 * Runs the workbook lifecycle of the ZIP-packaged formats. AddSheet opens one sheet at a time,
 * numbered from 1; sheets report back when they end or fault; End writes the workbook parts and
 * finishes the archive. ended_ stops a second End and disposed_ a second Dispose. archive_done_
 * ensures the archive reaches either Finish or Abandon, once. A failure sets failed_, and Dispose
 * then drops the output quietly instead of closing it.
 */
#include "core/writer/package/package_workbook_writer.h"

#include <string>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/package/package_sheet_writer.h"
#include "core/writer/zip/zip_entry_writer.h"

namespace tabrix::core::writer::package {

std::string WorksheetPartName(int32_t sheet_number, std::string_view extension) {
  // Sheet 3 with ".xml" gives "xl/worksheets/sheet3.xml".
  return "xl/worksheets/sheet" + text::Decimal(sheet_number) + std::string(extension);
}

PackageWorkbookWriter::PackageWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                             const PackageNames& names, const PackageSettings& settings)
    : output_(std::move(output)), names_(names), settings_(settings), leave_open_(leave_open) {
  if (!output_) throw ArgumentNullException("output");
  package_ = std::make_unique<zip::ZipPackageWriter>(*output_);
  if (settings_.UseSharedStrings) shared_strings_ = std::make_unique<SharedStringTable>();
}

std::shared_ptr<ISheetWriter> PackageWorkbookWriter::AddSheet(std::string_view name) {
  WriterValidation::CheckAddSheet(name, ended_ || disposed_, names_.WorkbookWriter, active_ != nullptr,
                                  names_.SheetWriter, sheet_names_);
  // The new number is one more than the count of ended sheets.
  const int32_t number = static_cast<int32_t>(sheets_.size()) + 1;
  active_ = CreateSheet(std::string(name), number);
  return active_;
}

std::unique_ptr<zip::ZipEntryStream> PackageWorkbookWriter::OpenEntry(std::string_view name) {
  return package_->OpenEntry(name, settings_.Compression);
}

void PackageWorkbookWriter::OnSheetEnded(const PackageSheetWriter& sheet) {
  // Only ended sheets are listed; a faulted sheet never reaches sheets_.
  sheets_.push_back(PackageSheet{sheet.Name(), sheet.SheetNumber()});
  active_.reset();
}

void PackageWorkbookWriter::OnSheetFaulted() noexcept {
  active_.reset();
  // A faulted sheet ends the workbook as well, so End refuses and Dispose abandons the package.
  ended_ = true;
  failed_ = true;
}

void PackageWorkbookWriter::ReleaseOpenSheet() noexcept {
  // Copied to a local because Fault calls back OnSheetFaulted, which resets active_.
  if (std::shared_ptr<PackageSheetWriter> sheet = active_; sheet && !sheet->IsEnded()) sheet->Fault();
  active_.reset();
}

void PackageWorkbookWriter::WritePart(std::string_view name, std::string_view text) {
  zip::ZipEntryWriter::WriteText(*package_, name, text, settings_.Compression);
}

void PackageWorkbookWriter::WritePart(std::string_view name, const ByteBuffer& part) {
  zip::ZipEntryWriter::WriteBytes(*package_, name, part.WrittenSpan(), settings_.Compression);
}

void PackageWorkbookWriter::End() {
  // Marked ended first, so a failing end is not retried.
  if (ended_ || disposed_) throw ObjectDisposedException(std::string(names_.WorkbookWriter));
  ended_ = true;
  try {
    // A sheet left open is ended first, so its entry is complete before the workbook parts follow.
    if (std::shared_ptr<PackageSheetWriter> sheet = active_; sheet && !sheet->IsEnded()) sheet->End();
    if (sheets_.empty()) throw InvalidOperationException(std::string(names_.NoSheets));
    WriteWorkbookParts();
    FinishArchive();
  } catch (...) {
    // Any failure, a workbook without sheets included, abandons the archive before the error
    // propagates.
    AbandonZip();
    throw;
  }
}

PackageWorkbookWriter::~PackageWorkbookWriter() {
  if (disposed_) return;
  disposed_ = true;
  // The destructor never finishes the package. CloseOutput swallows errors, so nothing escapes the
  // destructor.
  if (!archive_done_) AbandonZip();
  CloseOutput();
}

void PackageWorkbookWriter::FinishArchive() {
  archive_done_ = true;
  package_->Finish();
}

void PackageWorkbookWriter::AbandonZip() noexcept {
  failed_ = true;
  ReleaseOpenSheet();
  if (!archive_done_) {
    archive_done_ = true;
    package_->Abandon();
  }
}

void PackageWorkbookWriter::CloseOutput() noexcept {
  if (leave_open_) return;
  FailureCleanup::Dispose(output_);
}

void PackageWorkbookWriter::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  try {
    // An ended workbook has already finished its archive, or after a failure still needs it
    // abandoned.
    if (ended_) {
      if (!archive_done_) AbandonZip();
    } else if (!sheets_.empty() || active_) {
      disposed_ = false;  // End refuses a disposed writer
      End();
      disposed_ = true;
    } else {
      ended_ = true;
      FinishArchive();
    }
    if (!leave_open_) {
      // A failed package's output is disposed without raising again; a good one is closed so that
      // its errors reach the caller.
      if (failed_) {
        FailureCleanup::Dispose(output_);
      } else {
        output_->Close();
      }
    }
  } catch (...) {
    // Whatever failed, the writer now counts as disposed and failed, and the output is released
    // quietly before the rethrow.
    disposed_ = true;
    failed_ = true;
    CloseOutput();
    throw;
  }
}

}  // namespace tabrix::core::writer::package
