// What the two ZIP-package workbook readers (XLSX and XLSB) have in common:
// the sheet list, date styles, tables, the 1904 flag, the decompression
// budget, the lifetime that keeps the package open for its enumerators, and
// how a worksheet part is found and opened. Each format fills these while it
// opens and keeps its own shared strings and package state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/sheet_entry.h"
#include "core/reader/tables/excel_table.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/zip/decompressed_byte_counter.h"
#include "core/reader/zip/zip_entry_ref.h"
#include "core/reader/zip/zip_index.h"

namespace tabrix::core::reader::package {

class PackageWorkbook : public IExcelWorkbook {
 public:
  PackageWorkbook(const PackageWorkbook&) = delete;
  PackageWorkbook& operator=(const PackageWorkbook&) = delete;

  bool IsDate1904() const override { return date1904_; }
  int32_t SheetCount() const override { return static_cast<int32_t>(sheet_entries_.size()); }
  bool TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const override;
  // The first call gives the workbook's own reference back; the package
  // closes now or when the last enumerator is disposed.
  void Dispose() noexcept override;

  std::unique_ptr<IExcelRowEnumerator> OpenRows(int32_t index) const { return OpenRowsWith(index, options_); }
  // The same without background prefetch: the pipeline reads on its own thread.
  std::unique_ptr<IExcelRowEnumerator> OpenRowsForPipeline(int32_t index) const {
    return OpenRowsWith(index, OptionsForPipeline());
  }
  // Uncompressed size of the sheet's worksheet part.
  int64_t GetSheetEntry(int32_t index) const;
  // The decompressed worksheet part, inflated on the reader's thread
  // (inflate_threads 0), on a thread of its own ahead of it (1), or in
  // pieces on that many threads when the part is large (2 or more),
  // whatever the options say; takes no lease and loads no shared strings,
  // so the caller keeps the workbook open while it reads.
  std::unique_ptr<Stream> OpenSheetStream(int32_t index, int32_t inflate_threads = 0) const;
  // The options without background prefetch: the pipeline reads on threads
  // of its own.
  const TabrixOptions& OptionsForPipeline() const noexcept {
    return options_.PrefetchDecompression ? pipeline_options_ : options_;
  }

  const std::vector<SheetEntry>& SheetEntries() const noexcept { return sheet_entries_; }
  // One flag per cell format in order: does it show dates.
  std::span<const bool> DateStyles() const noexcept { return {date_styles_.get(), date_style_count_}; }
  const std::vector<tables::ExcelTable>& Tables() const noexcept { return *tables_; }
  const TabrixOptions& Options() const noexcept { return options_; }
  const std::shared_ptr<zip::DecompressedByteCounter>& DecompressedBytes() const noexcept {
    return decompressed_bytes_;
  }
  const std::shared_ptr<ReaderLifetime>& Lifetime() const noexcept { return lifetime_; }

  // Where the workbook part lives and how the targets of its relationships
  // resolve. At its conventional path (xl/workbook.xml or xl/workbook.bin)
  // everything reads as it always has; a workbook part found through the
  // package relationships resolves its targets against its own folder and
  // finds its styles and shared strings through its relationships.
  struct MainPart {
    std::string Name;
    bool Conventional = true;

    // The part's relationships: <folder>_rels/<name>.rels.
    std::string RelationshipsName() const;
    std::string Resolve(std::string_view target) const;
    // A workbook-level part: its conventional name, or for a moved workbook
    // the first target of that relationship type (empty when there is none).
    std::string Related(std::string_view relationships, std::string_view type_suffix,
                        std::string_view conventional_name) const;
    // Where table parts are looked for first: nothing is ruled out for a
    // moved workbook.
    std::string_view TablesPrefix() const noexcept { return Conventional ? "xl/tables/" : ""; }
  };
  // The conventional part when the package has it, else the main part that
  // the package relationships name; the relationships part read counts
  // against counter.
  static MainPart FindMainPart(const zip::ZipIndex& zip, std::string_view conventional_name,
                               zip::DecompressedByteCounter& counter);
  // Whether the package holds a binary workbook: xl/workbook.bin, or, when
  // neither conventional workbook part exists, a main part named *.bin.
  static bool HasBinaryWorkbook(const zip::ZipIndex& zip, const TabrixOptions& options);

 protected:
  // type_name names the workbook in use-after-dispose errors and leases.
  PackageWorkbook(std::string_view type_name, const TabrixOptions& options);
  ~PackageWorkbook() override = default;

  // The package; owned by the format's state, which outlives the workbook
  // while enumerators hold leases.
  virtual zip::ZipIndex& Package() const = 0;
  // Opens a worksheet's rows under a lease, its part read with these options.
  virtual std::unique_ptr<IExcelRowEnumerator> OpenRowsWith(int32_t index,
                                                            const TabrixOptions& stream_options) const = 0;

  void ThrowIfClosed() const;
  zip::ZipEntryRef WorksheetEntry(int32_t index) const;
  std::unique_ptr<Stream> OpenWorksheetStream(const zip::ZipEntryRef& entry, const TabrixOptions& options,
                                              int32_t inflate_threads = 0) const;
  // Stores the date flags of the cell formats in order.
  void SetDateStyles(const std::vector<bool>& flags);

  std::string_view type_name_;
  TabrixOptions options_;
  TabrixOptions pipeline_options_;
  std::shared_ptr<zip::DecompressedByteCounter> decompressed_bytes_;
  std::shared_ptr<ReaderLifetime> lifetime_;
  std::vector<SheetEntry> sheet_entries_;
  std::unique_ptr<bool[]> date_styles_;
  size_t date_style_count_ = 0;
  tables::ExcelTableListPtr tables_;
  bool date1904_ = false;
};

}  // namespace tabrix::core::reader::package
