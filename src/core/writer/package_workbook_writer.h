// The lifetime both ZIP-packaged workbook writers (XLSX and XLSB) share: a
// package is finished only by a successful End; every failure, and a writer
// dropped without Dispose, abandons it so no archive claims to be whole.
#pragma once

#include <memory>
#include <string_view>

#include "core/platform/stream.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer {

class PackageWorkbookWriter : public IWorkbookWriter {
 public:
  PackageWorkbookWriter(const PackageWorkbookWriter&) = delete;
  PackageWorkbookWriter& operator=(const PackageWorkbookWriter&) = delete;

  void Dispose() final;
  bool IsFailed() const noexcept { return failed_; }

 protected:
  PackageWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, std::string_view type_name);
  ~PackageWorkbookWriter() override = default;

  // For the derived destructor, while the open sheet can still be faulted.
  void DisposeOnDestruction() noexcept;
  // Refuses an ended or disposed writer and marks it ended.
  void BeginEnd();
  // Writes the ZIP directory after the last part.
  void FinishArchive();
  void AbandonZip() noexcept;
  void MarkFaulted() noexcept {
    ended_ = true;
    failed_ = true;
  }

  // Whether End has anything to write: a finished or an open sheet.
  virtual bool HasSheets() const noexcept = 0;
  // Faults a sheet still open and lets go of it.
  virtual void ReleaseOpenSheet() noexcept = 0;

  std::shared_ptr<Stream> output_;
  std::unique_ptr<zip::ZipPackageWriter> package_;
  bool ended_ = false;
  bool disposed_ = false;

 private:
  void CloseOutput() noexcept;

  std::string_view type_name_;
  bool leave_open_;
  bool failed_ = false;
  bool archive_done_ = false;
};

}  // namespace tabrix::core::writer
