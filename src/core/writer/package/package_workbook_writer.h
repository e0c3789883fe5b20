// The frame both ZIP-packaged workbook writers (XLSX and XLSB) share: sheets
// added one at a time under unique names, the style and shared-string tables,
// and a lifetime in which a package is finished only by a successful End;
// every failure, and a writer dropped without Dispose, abandons it so no
// archive claims to be whole. A format adds its sheet writer and its
// workbook-level parts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/style_table.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/writer_validation.h"
#include "core/writer/zip/compression_level.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer::package {

class PackageSheetWriter;

// The settings the options of both package formats carry.
struct PackageSettings {
  // Dates use the 1904 system, and the workbook part says so.
  bool Date1904 = false;
  zip::CompressionLevel Compression = zip::CompressionLevel::Fastest;
  bool UseSharedStrings = false;
  // Worksheet parts are compressed and written on a background thread.
  bool PrefetchWrite = false;
};

// How a format's writers are named in the errors the frame raises.
struct PackageNames {
  std::string_view WorkbookWriter;
  std::string_view SheetWriter;
  // The End error of a workbook without sheets.
  std::string_view NoSheets;
};

// The part names every package has, whatever its format.
inline constexpr std::string_view kPackageRelationshipsName = "_rels/.rels";
inline constexpr std::string_view kContentTypesName = "[Content_Types].xml";

// The worksheet part of sheet number (from 1); extension ".xml" or ".bin".
std::string WorksheetPartName(int32_t sheet_number, std::string_view extension);

// A written sheet as the workbook-level parts list it.
struct PackageSheet {
  std::string Name;
  int32_t Number = 0;
};

class PackageWorkbookWriter : public IWorkbookWriter {
 public:
  PackageWorkbookWriter(const PackageWorkbookWriter&) = delete;
  PackageWorkbookWriter& operator=(const PackageWorkbookWriter&) = delete;

  std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) final;
  int32_t AddStyle(const CellStyle& style) final { return styles_.GetOrAdd(style); }
  void End() final;
  void Dispose() final;
  bool IsFailed() const noexcept { return failed_; }

  const PackageSettings& Settings() const noexcept { return settings_; }
  const StyleTable& Styles() const noexcept { return styles_; }
  SharedStringTable* SharedStrings() noexcept { return shared_strings_.get(); }

  // Used by the sheet writers: a worksheet part's entry, and the end of the sheet.
  std::unique_ptr<zip::ZipEntryStream> OpenEntry(std::string_view name);
  void OnSheetEnded(const PackageSheetWriter& sheet);
  void OnSheetFaulted() noexcept;

 protected:
  PackageWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, const PackageNames& names,
                        const PackageSettings& settings);
  // Takes the settings from a format's options record.
  template <typename Options>
  PackageWorkbookWriter(std::shared_ptr<Stream> output, bool leave_open, const PackageNames& names,
                        const Options& options)
      : PackageWorkbookWriter(std::move(output), leave_open, names,
                              PackageSettings{options.Date1904, options.Compression, options.UseSharedStrings,
                                              options.PrefetchWrite}) {}
  // Without a Dispose, a package not yet finished is abandoned, not completed.
  ~PackageWorkbookWriter() override;

  // The format's writer of sheet number (from 1).
  virtual std::shared_ptr<PackageSheetWriter> CreateSheet(std::string name, int32_t number) = 0;
  // The parts after the worksheets, once every sheet has ended.
  virtual void WriteWorkbookParts() = 0;

  std::span<const PackageSheet> Sheets() const noexcept { return sheets_; }
  void WritePart(std::string_view name, std::string_view text);
  void WritePart(std::string_view name, const ByteBuffer& part);

 private:
  // Writes the ZIP directory after the last part.
  void FinishArchive();
  void AbandonZip() noexcept;
  void CloseOutput() noexcept;
  // Faults a sheet still open and lets go of it.
  void ReleaseOpenSheet() noexcept;

  std::shared_ptr<Stream> output_;
  std::unique_ptr<zip::ZipPackageWriter> package_;
  PackageNames names_;
  PackageSettings settings_;
  StyleTable styles_;
  std::unique_ptr<SharedStringTable> shared_strings_;
  std::vector<PackageSheet> sheets_;
  SheetNameSet sheet_names_;
  std::shared_ptr<PackageSheetWriter> active_;
  bool leave_open_;
  bool ended_ = false;
  bool disposed_ = false;
  bool failed_ = false;
  bool archive_done_ = false;
};

}  // namespace tabrix::core::writer::package
