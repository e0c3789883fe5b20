// Writes a complete XLSB package: worksheet parts as BIFF12 records while
// their rows are written, then the workbook-level parts in a fixed order,
// then the ZIP directory. A failure in any output path leaves an archive of
// the entries completed so far, never one that claims to be whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/writer/package/package_workbook_writer.h"
#include "core/writer/xlsb/xlsb_writer_options.h"

namespace tabrix::core::writer::xlsb {

class XlsbWorkbookWriter final : public package::PackageWorkbookWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsbWorkbookWriter";

  // Dispose closes the output unless leave_open is set.
  XlsbWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, const XlsbWriterOptions& options);

 private:
  std::shared_ptr<package::PackageSheetWriter> CreateSheet(std::string name, int32_t number) override;
  void WriteWorkbookParts() override;
};

}  // namespace tabrix::core::writer::xlsb
