// Writes a complete XLSX package: worksheet parts streamed while their rows
// are written, then the workbook-level parts in a fixed order, then the ZIP
// directory. A failure in any output path leaves an archive of the entries
// completed so far, never one that claims to be whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/writer/package_workbook_writer.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/style_table.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xlsx/xlsx_package_parts.h"
#include "core/writer/xlsx/xlsx_sheet_writer.h"
#include "core/writer/xlsx/xlsx_writer_options.h"

namespace tabrix::core::writer::xlsx {

class XlsxWorkbookWriter final : public PackageWorkbookWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsxWorkbookWriter";

  // Dispose closes the output unless leave_open is set.
  XlsxWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, const XlsxWriterOptions& options);
  // Without a Dispose, a package not yet finished is abandoned, not completed.
  ~XlsxWorkbookWriter() override;

  std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) override;
  int32_t AddStyle(const CellStyle& style) override { return styles_.GetOrAdd(style); }
  void End() override;

  const XlsxWriterOptions& Options() const noexcept { return options_; }
  const StyleTable& Styles() const noexcept { return styles_; }
  SharedStringTable* SharedStrings() noexcept { return shared_strings_.get(); }

  // Sheet writer notifications.
  void OnSheetStarted(const std::string& name, int32_t sheet_number);
  void OnSheetEnded() noexcept;
  void OnSheetFaulted() noexcept;

 private:
  bool HasSheets() const noexcept override { return !written_sheets_.empty() || current_; }
  void ReleaseOpenSheet() noexcept override;
  void WritePart(std::string_view name, std::string_view text);
  void WriteSharedStrings();

  StyleTable styles_;
  std::unique_ptr<SharedStringTable> shared_strings_;
  std::vector<WrittenSheet> written_sheets_;
  SheetNameSet sheet_names_;
  std::shared_ptr<XlsxSheetWriter> current_;
  XlsxWriterOptions options_;
  bool sheet_active_ = false;
};

}  // namespace tabrix::core::writer::xlsx
