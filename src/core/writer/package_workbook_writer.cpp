/*
 * Runs a workbook lifecycle over a ZIP package writer. BeginEnd marks the writer ended once. The
 * archive reaches Finish or Abandon at most once. Dispose completes the workbook through End,
 * finishes an empty archive, or abandons a failed one, and then closes the output unless it was
 * left open. DisposeOnDestruction is the noexcept path, which only abandons.
 */
#include "core/writer/package_workbook_writer.h"

#include <string>

#include "core/platform/errors.h"
#include "core/writer/failure_cleanup.h"

namespace tabrix::core::writer {

PackageWorkbookWriter::PackageWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open,
                                             std::string_view type_name)
    : output_(std::move(output)), type_name_(type_name), leave_open_(leave_open) {
  if (!output_) throw ArgumentNullException("output");
  package_ = std::make_unique<zip::ZipPackageWriter>(*output_);
}

// Never finishes the package; errors from the output are swallowed.
void PackageWorkbookWriter::DisposeOnDestruction() noexcept {
  if (disposed_) return;
  disposed_ = true;
  if (!archive_done_) AbandonZip();
  CloseOutput();
}

void PackageWorkbookWriter::BeginEnd() {
  // Marks the writer ended before any work, so a failing end is not retried.
  if (ended_ || disposed_) throw ObjectDisposedException(std::string(type_name_));
  ended_ = true;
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
    if (ended_) {
      if (!archive_done_) AbandonZip();
    } else if (HasSheets()) {
      disposed_ = false;  // End refuses a disposed writer
      End();
      disposed_ = true;
    } else {
      ended_ = true;
      FinishArchive();
    }
    // A left-open stream is not touched. Otherwise a failed package's output is disposed quietly
    // and a good one is closed so its errors surface.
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

}  // namespace tabrix::core::writer
