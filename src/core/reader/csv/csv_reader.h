// CSV data as a workbook of one sheet, named "", never in the 1904 system.
// The reader owns its source: a seekable stream (read through a byte
// source, so enumerations are independent and may run at once), a stream
// that cannot seek (replayed within its first 16 MiB, one enumeration at a
// time), or UTF-8 memory read in place. Other encodings are converted to
// UTF-8 on the way in; with mark detection on, a UTF-16 or UTF-32
// byte-order mark selects its encoding (Options() then names it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_row_enumerator.h"
#include "core/reader/csv/replay_stream.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/workbook_sheet.h"

namespace tabrix::core::reader::csv {

class CsvReader;
using CsvSheet = WorkbookSheet<CsvReader>;

// Where a reader's bytes lie, for readers that split them into ranges: an
// open file read by position from Start, or one block of UTF-8 memory.
struct CsvDataRange {
  std::shared_ptr<FileHandle> File;
  int64_t Start = 0;
  int64_t Length = 0;
  std::span<const uint8_t> Memory;
};

class CsvReader final : public IExcelWorkbook, public std::enable_shared_from_this<CsvReader> {
  struct Passkey {};

 public:
  using Enumerator = CsvRowEnumerator;
  static constexpr std::string_view kSheetTypeName = "CsvSheet";

  // With leave_open false the reader owns the stream from here on, also
  // when construction fails. Null options mean CsvReaderOptions::Default().
  static std::shared_ptr<CsvReader> Create(std::shared_ptr<Stream> stream, bool leave_open,
                                           const CsvReaderOptions* options);
  // The bytes are read in place unless they must be converted to UTF-8;
  // keep_alive holds whatever keeps them valid.
  static std::shared_ptr<CsvReader> Create(std::span<const uint8_t> memory, const CsvReaderOptions* options,
                                           std::shared_ptr<const void> keep_alive = {});

  CsvReader(Passkey, const CsvReaderOptions& options);
  ~CsvReader() override { Dispose(); }

  bool IsDate1904() const override { return false; }
  int32_t SheetCount() const override { return 1; }
  std::shared_ptr<IExcelSheet> GetSheet(int32_t index) const override;
  // Only the empty name finds the sheet.
  bool TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const override;
  void Dispose() noexcept override;

  // A new enumeration from the first byte. Over a stream that cannot seek
  // it fails while another enumeration is open or once more than 16 MiB
  // have been read.
  std::unique_ptr<Enumerator> OpenRows(const std::atomic<bool>* cancellation = nullptr) const;
  std::unique_ptr<IExcelRowEnumerator> OpenRows(int32_t index) const;

  // True for memory, and for an unconverted seekable file stream.
  bool TryGetSourceMemory(CsvDataRange* range) const;

  const CsvReaderOptions& Options() const noexcept { return options_; }
  const std::shared_ptr<ReaderLifetime>& Lifetime() const noexcept { return lifetime_; }

 private:
  // What the close callback releases; it outlives the reader while
  // enumerators hold leases.
  struct State {
    std::shared_ptr<byte_sources::ByteSource> Source;
    std::shared_ptr<ReplayStream> Replay;
    std::vector<uint8_t> Converted;
    std::shared_ptr<const void> KeepAlive;
    void Release() noexcept;
  };

  static void Validate(const CsvReaderOptions& options);
  void ThrowIfClosed() const;

  CsvReaderOptions options_;
  std::shared_ptr<State> state_;
  std::shared_ptr<ReaderLifetime> lifetime_;
  std::shared_ptr<FileHandle> file_;
  int64_t data_start_ = 0;
  std::span<const uint8_t> memory_;
  bool transcode_ = false;
};

}  // namespace tabrix::core::reader::csv
