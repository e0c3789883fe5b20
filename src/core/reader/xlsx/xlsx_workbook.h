// Reader of an XLSX package. Opening reads the workbook part, its
// relationships, the styles (which cell formats show dates) and the table
// parts; the shared strings wait for the first row enumerator and are loaded
// once per workbook however many threads ask at the same time.
//
// The package outlives the workbook object's disposal while row enumerators
// still hold a lease on it: whichever of them lets go last closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/package/package_workbook.h"
#include "core/reader/once_gate.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/reader_support.h"
#include "core/reader/sheet_entry.h"
#include "core/reader/tables/excel_table.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/workbook_sheet.h"
#include "core/reader/zip/decompressed_byte_counter.h"
#include "core/reader/zip/zip_index.h"

namespace tabrix::core::reader::byte_sources {
class BufferedStreamCursor;
}

namespace tabrix::core::reader::xlsx {

class XlsxWorkbook;
using XlsxSheet = WorkbookSheet<XlsxWorkbook>;

// The decoded shared strings: string i is blob[offsets[i] .. offsets[i+1]).
struct SharedStringTable {
  PooledArray<uint8_t> Blob;
  std::vector<int32_t> Offsets{0};

  int32_t Count() const noexcept { return static_cast<int32_t>(Offsets.size()) - 1; }
  std::string_view At(int32_t i) const noexcept {
    return {reinterpret_cast<const char*>(Blob.data()) + Offsets[static_cast<size_t>(i)],
            static_cast<size_t>(Offsets[static_cast<size_t>(i) + 1] - Offsets[static_cast<size_t>(i)])};
  }
};

// What a worksheet row enumerator is built from. OpenRows gathers it after
// the shared strings are loaded; the enumerator owns all of it.
struct XlsxRowSource {
  std::shared_ptr<const XlsxWorkbook> Workbook;
  std::unique_ptr<Stream> EntryStream;
  // Initial window, sized from the worksheet part.
  int32_t BufferSize = 0;
  ReaderLease Lease;
};

// Defined with the worksheet row enumerator.
std::unique_ptr<IExcelRowEnumerator> CreateXlsxRowEnumerator(XlsxRowSource source);

class XlsxWorkbook final : public package::PackageWorkbook, public std::enable_shared_from_this<XlsxWorkbook> {
  struct Passkey {};

 public:
  static constexpr std::string_view kSheetTypeName = "XlsxSheet";

  // Takes the index: when opening fails it is disposed before the failure
  // propagates.
  static std::shared_ptr<XlsxWorkbook> Create(std::unique_ptr<zip::ZipIndex> zip, const TabrixOptions& options);
  // The memory must stay valid and unchanged until the package is closed.
  static std::shared_ptr<XlsxWorkbook> OpenMemory(std::span<const uint8_t> memory,
                                                  const TabrixOptions* options = nullptr);

  XlsxWorkbook(Passkey, std::unique_ptr<zip::ZipIndex> zip, const TabrixOptions& options);
  ~XlsxWorkbook() override { Dispose(); }
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  std::shared_ptr<IExcelSheet> GetSheet(int32_t index) const override;

  XlsxSheet GetXlsxSheet(int32_t index) const;


  // Loads the shared strings on first use; a failed load is final.
  void EnsureSharedStrings() const;
  // Valid once EnsureSharedStrings has returned, until the package closes.
  std::span<const uint8_t> SharedStringBlob() const noexcept;
  std::span<const int32_t> SharedStringOffsets() const noexcept;
  std::shared_ptr<cell_model::SharedStringSlots> GetSharedStringCache() const;

  // The table-part parser of this format.
  static tables::TablePart ParseTablePart(int32_t sheet_index, std::span<const uint8_t> bytes);

  // Shared-string parsing, exposed so the streamed and the in-memory paths
  // can be compared. limit is MaxSharedStringBytes (0 or less: none).
  static SharedStringTable ParseSharedStreaming(Stream& stream, int64_t declared_size, int64_t limit);
  static SharedStringTable ParseSharedFromMemory(std::span<const uint8_t> part, int64_t declared_size,
                                                 int64_t limit);

 private:
  // What the final release frees; held apart from the workbook object so
  // the last enumerator can close the package after the workbook is gone.
  struct State {
    std::unique_ptr<zip::ZipIndex> Zip;
    OnceGate SharedStringsGate;
    SharedStringTable SharedStrings;
    SharedStringCacheSlot SharedStringCache;

    void ReleaseSharedStrings() noexcept;
    void FinalRelease() noexcept;
  };

  void ReadSheetEntries(const MainPart& main, std::string_view workbook_part, std::string_view rels_part);
  void ReadDateStyles(std::string_view styles_part);
  static bool ReadDate1904(std::string_view workbook_part);
  void LoadShared() const;
  static SharedStringTable ParseSharedBody(byte_sources::BufferedStreamCursor& cursor, Stream* stream,
                                           int64_t declared_size, int64_t limit);
  std::unique_ptr<IExcelRowEnumerator> OpenRowsWith(int32_t index,
                                                     const TabrixOptions& stream_options) const override;

  zip::ZipIndex& Package() const override { return *state_->Zip; }

  std::shared_ptr<State> state_;
  // Empty when the package names none.
  std::string shared_strings_part_;
};

}  // namespace tabrix::core::reader::xlsx
