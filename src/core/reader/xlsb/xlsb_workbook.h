// Reader of an XLSB package (BIFF12 records in ZIP parts). Opening reads the
// workbook part, its relationships, the styles (which cell formats show
// dates), the table parts and the shared strings; after that the workbook
// changes no more, so sheet queries and row enumerators on several threads
// share it without a lock.
//
// The package outlives the workbook object's disposal while row enumerators
// still hold a lease on it: whichever of them lets go last closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/package/package_workbook.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/reader_support.h"
#include "core/reader/sheet_entry.h"
#include "core/reader/tables/excel_table.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/workbook_sheet.h"
#include "core/reader/xlsb/biff12.h"
#include "core/reader/zip/decompressed_byte_counter.h"
#include "core/reader/zip/zip_index.h"

namespace tabrix::core::reader::xlsb {

class XlsbWorkbook;
using XlsbSheet = WorkbookSheet<XlsbWorkbook>;

class XlsbWorkbook final : public package::PackageWorkbook, public std::enable_shared_from_this<XlsbWorkbook> {
  struct Passkey {};

 public:
  // The row enumerator of a worksheet part; defined in xlsb_row_enumerator.h.
  class Enumerator;

  static constexpr std::string_view kSheetTypeName = "XlsbSheet";

  // Takes the index: when opening fails it is disposed before the failure
  // propagates.
  static std::shared_ptr<XlsbWorkbook> Create(std::unique_ptr<zip::ZipIndex> zip, const TabrixOptions& options);
  // The memory must stay valid and unchanged until the package is closed.
  static std::shared_ptr<XlsbWorkbook> OpenMemory(std::span<const uint8_t> memory,
                                                  const TabrixOptions* options = nullptr);

  XlsbWorkbook(Passkey, std::unique_ptr<zip::ZipIndex> zip, const TabrixOptions& options);
  ~XlsbWorkbook() override { Dispose(); }
  XlsbWorkbook(const XlsbWorkbook&) = delete;
  XlsbWorkbook& operator=(const XlsbWorkbook&) = delete;

  std::shared_ptr<IExcelSheet> GetSheet(int32_t index) const override;

  XlsbSheet GetXlsbSheet(int32_t index) const;


  // Valid until the package closes.
  std::span<const uint8_t> SharedStringBlob() const noexcept { return state_->SharedStrings.Bytes(); }
  std::span<const int32_t> SharedStringOffsets() const noexcept { return state_->SharedStrings.Offsets; }
  std::shared_ptr<cell_model::SharedStringSlots> GetSharedStringCache() const;

  // The table-part parser of this format.
  static tables::TablePart ParseTablePart(int32_t sheet_index, std::span<const uint8_t> bytes);

 private:
  // What the final release frees; held apart from the workbook object so
  // the last enumerator can close the package after the workbook is gone.
  struct State {
    std::unique_ptr<zip::ZipIndex> Zip;
    Biff12SharedStrings SharedStrings;
    SharedStringCacheSlot SharedStringCache;

    void FinalRelease() noexcept;
  };

  void ParseWorkbookPart(const MainPart& main, std::span<const uint8_t> workbook_part, std::string_view rels_part);
  void ParseStyles(std::span<const uint8_t> styles_part);
  static bool ReadDate1904(std::span<const uint8_t> workbook_part);
  // part_name empty: the package has none.
  void LoadSharedStrings(std::string_view part_name);
  std::unique_ptr<IExcelRowEnumerator> OpenRowsWith(int32_t index,
                                                     const TabrixOptions& stream_options) const override;

  zip::ZipIndex& Package() const override { return *state_->Zip; }

  std::shared_ptr<State> state_;
};

}  // namespace tabrix::core::reader::xlsb
