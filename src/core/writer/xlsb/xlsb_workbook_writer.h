// Writes a complete XLSB package: worksheet parts as BIFF12 records while
// their rows are written, then the workbook-level parts in a fixed order,
// then the ZIP directory. A failure in any output path leaves an archive of
// the entries completed so far, never one that claims to be whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/writer/package_workbook_writer.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/style_table.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xlsb/xlsb_package_parts.h"
#include "core/writer/xlsb/xlsb_sheet_writer.h"
#include "core/writer/xlsb/xlsb_writer_options.h"

namespace tabrix::core::writer::xlsb {

class XlsbWorkbookWriter final : public PackageWorkbookWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsbWorkbookWriter";

  // Dispose closes the output unless leave_open is set.
  XlsbWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, const XlsbWriterOptions& options);
  // Without a Dispose, a package not yet finished is abandoned, not completed.
  ~XlsbWorkbookWriter() override;

  std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) override;
  int32_t AddStyle(const CellStyle& style) override { return styles_.GetOrAdd(style); }
  void End() override;

  const XlsbWriterOptions& Options() const noexcept { return options_; }
  const StyleTable& Styles() const noexcept { return styles_; }
  SharedStringTable* SharedStrings() noexcept { return shared_strings_.get(); }

  // Sheet writer notifications.
  void OnSheetEnded(const XlsbSheetWriter& sheet);
  void OnSheetFaulted() noexcept;

 private:
  bool HasSheets() const noexcept override { return !finished_sheets_.empty() || active_; }
  void ReleaseOpenSheet() noexcept override;
  void WritePart(std::string_view name, std::string_view text);
  void WritePart(std::string_view name, const ByteBuffer& part);

  StyleTable styles_;
  std::unique_ptr<SharedStringTable> shared_strings_;
  std::vector<FinishedSheet> finished_sheets_;
  SheetNameSet sheet_names_;
  std::shared_ptr<XlsbSheetWriter> active_;
  XlsbWriterOptions options_;
};

}  // namespace tabrix::core::writer::xlsb
