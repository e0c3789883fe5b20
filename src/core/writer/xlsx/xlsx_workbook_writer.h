// Writes a complete XLSX package: worksheet parts streamed while their rows
// are written, then the workbook-level parts in a fixed order, then the ZIP
// directory. A failure in any output path leaves an archive of the entries
// completed so far, never one that claims to be whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/style_table.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xlsx/xlsx_package_parts.h"
#include "core/writer/xlsx/xlsx_sheet_writer.h"
#include "core/writer/xlsx/xlsx_writer_options.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer::xlsx {

class XlsxWorkbookWriter final : public IWorkbookWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsxWorkbookWriter";

  // Dispose closes the output unless leave_open is set.
  XlsxWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, const XlsxWriterOptions& options);
  // Without a Dispose, a package not yet finished is abandoned, not completed.
  ~XlsxWorkbookWriter() override;
  XlsxWorkbookWriter(const XlsxWorkbookWriter&) = delete;
  XlsxWorkbookWriter& operator=(const XlsxWorkbookWriter&) = delete;

  std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) override;
  int32_t AddStyle(const CellStyle& style) override { return styles_.GetOrAdd(style); }
  void End() override;
  void Dispose() override;

  const XlsxWriterOptions& Options() const noexcept { return options_; }
  const StyleTable& Styles() const noexcept { return styles_; }
  SharedStringTable* SharedStrings() noexcept { return shared_strings_.get(); }
  bool IsFailed() const noexcept { return failed_; }

  // Sheet writer notifications.
  void OnSheetStarted(const std::string& name, int32_t sheet_number);
  void OnSheetEnded() noexcept;
  void OnSheetFaulted() noexcept;

 private:
  void AbandonZip() noexcept;
  void WritePart(std::string_view name, std::string_view text);
  void WriteSharedStrings();
  void CloseOutput() noexcept;

  std::shared_ptr<Stream> output_;
  std::unique_ptr<zip::ZipPackageWriter> package_;
  StyleTable styles_;
  std::unique_ptr<SharedStringTable> shared_strings_;
  std::vector<WrittenSheet> written_sheets_;
  SheetNameSet sheet_names_;
  std::shared_ptr<XlsxSheetWriter> current_;
  XlsxWriterOptions options_;
  bool leave_open_;
  bool sheet_active_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool archive_done_ = false;
  bool disposed_ = false;
};

}  // namespace tabrix::core::writer::xlsx
