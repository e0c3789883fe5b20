// Reader of a BIFF8 workbook. Opening walks the workbook globals once and
// keeps what rows need: the sheet table, the 1904 flag, which XFs show dates
// and the shared strings, decoded into one UTF-8 blob. Each row enumerator
// then walks its sheet's records through a cursor of its own.
//
// The workbook stream outlives the workbook object's disposal while row
// enumerators still hold a lease on it: whichever of them lets go last closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/reader_support.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/workbook_sheet.h"
#include "core/reader/xls/workbook_stream.h"

namespace tabrix::core::reader::xls {

class BiffCursor;
class XlsWorkbook;

using XlsSheet = WorkbookSheet<XlsWorkbook>;

class XlsWorkbook final : public IExcelWorkbook, public std::enable_shared_from_this<XlsWorkbook> {
  struct Passkey {};

 public:
  class Enumerator;
  static constexpr std::string_view kSheetTypeName = "XlsSheet";

  struct SheetInfo {
    std::string Name;
    int64_t Offset = 0;  // of the sheet's BOF in the workbook stream
    ExcelSheetVisibility Visibility = ExcelSheetVisibility::Visible;
  };

  // Takes the stream: when opening fails it is disposed before the failure
  // propagates. keep_alive holds whatever the stream slices in place (the
  // file image of a stream opened over memory) until the last lease goes.
  // A null options pointer means TabrixOptions::Default().
  static std::shared_ptr<XlsWorkbook> Create(std::unique_ptr<WorkbookStream> stream,
                                             const TabrixOptions* options,
                                             std::shared_ptr<const void> keep_alive = nullptr);

  XlsWorkbook(Passkey, std::unique_ptr<WorkbookStream> stream, const TabrixOptions* options,
              std::shared_ptr<const void> keep_alive);
  ~XlsWorkbook() override { Dispose(); }
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  bool IsDate1904() const override { return date1904_; }
  int32_t SheetCount() const override { return static_cast<int32_t>(sheets_.size()); }
  std::shared_ptr<IExcelSheet> GetSheet(int32_t index) const override;
  bool TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const override;
  // The first call gives the workbook's own reference back; the stream
  // closes now or when the last enumerator is disposed.
  void Dispose() noexcept override;

  XlsSheet GetXlsSheet(int32_t index) const;
  std::unique_ptr<IExcelRowEnumerator> OpenRows(int32_t index) const;

  // One flag per XF record in order: does it show dates.
  std::span<const bool> DateStyles() const noexcept { return {date_styles_.get(), date_style_count_}; }
  std::span<const uint8_t> SharedStringBlob() const noexcept { return state_->SharedBlob; }
  std::span<const int32_t> SharedStringOffsets() const noexcept { return state_->SharedOffsets; }
  std::shared_ptr<cell_model::SharedStringSlots> GetSharedStringCache() const;
  const TabrixOptions& Options() const noexcept { return options_; }

  // Decoded SST: string i is blob[offsets[i] .. offsets[i + 1]).
  struct SharedStrings {
    std::vector<uint8_t> Blob;
    std::vector<int32_t> Offsets{0};
  };
  // The SST body at the cursor's last record plus the CONTINUE records that
  // follow it, which are consumed.
  static SharedStrings ReadSst(BiffCursor& cursor, std::span<const uint8_t> body,
                               const TabrixOptions& options);
  // joined holds the SST strings with the CONTINUE bodies appended; each
  // boundary is the offset where one of those bodies starts.
  static SharedStrings DecodeSst(std::span<const uint8_t> joined, std::span<const int64_t> boundaries,
                                 const TabrixOptions& options);

  // count characters (UTF-16LE code units when flags bit 0 is set, else one
  // byte each) from chars as UTF-8 into destination, which holds at least
  // 3 * count bytes; returns the bytes written. Characters past chars are an
  // index error.
  static int32_t TranscodeToUtf8(std::span<const uint8_t> chars, int32_t count, uint8_t flags,
                                 uint8_t* destination);
  // A string of cch characters at offset; false (and an empty text) when it
  // does not fit the body.
  static bool ReadUnicodeString(std::span<const uint8_t> body, size_t offset, int32_t cch, uint8_t flags,
                                std::string& text);
  // The code point of a one-byte character.
  static char16_t MapByte(uint8_t b) noexcept;

 private:
  // What the final release frees; held apart from the workbook object so
  // the last enumerator can close the stream after the workbook is gone.
  struct State {
    std::unique_ptr<WorkbookStream> Stream;
    std::shared_ptr<const void> KeepAlive;
    std::vector<uint8_t> SharedBlob;
    std::vector<int32_t> SharedOffsets{0};
    SharedStringCacheSlot SharedStringCache;

    void FinalRelease() noexcept;
  };

  void ParseGlobals(BiffCursor& cursor);
  void ThrowIfClosed() const;

  friend class Enumerator;

  std::shared_ptr<State> state_;
  TabrixOptions options_;
  std::shared_ptr<ReaderLifetime> lifetime_;
  std::vector<SheetInfo> sheets_;
  // Per sheet, once a cursor has walked it whole: 1 when its cell records
  // keep to row order, 2 when they do not; 0 while not known.
  std::unique_ptr<std::atomic<int8_t>[]> row_order_;
  std::unique_ptr<bool[]> date_styles_;
  size_t date_style_count_ = 0;
  bool date1904_ = false;
};

}  // namespace tabrix::core::reader::xls
