// Turns UTF-8 CSV bytes (a stream or one memory block) into rows: one cell
// per field, kind 0 for an empty field. Two paths give the same rows: a fast
// one that cuts up to 128 records per parse from the structural scanner's
// 64-byte masks, and a byte-by-byte one for every record the fast path hands
// over (irregular quotes, an open quote at the end, very wide records). Field
// text stays in the window unless doubled quotes or text after a closing
// quote force a copy into the row text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_structural_scanner.h"
#include "core/reader/pooled_stream_row_enumerator.h"

namespace tabrix::core::reader::csv {

class CsvRowEnumerator final : public PooledStreamRowEnumerator {
 public:
  static constexpr int32_t kBufferSize = 65'536;
  static constexpr int32_t kBatchRecords = 128;
  static constexpr int32_t kBatchCells = 256;

  // Reads a stream it owns, or one the caller keeps open. The window starts
  // at buffer_size bytes (tests make it small to cross every refill).
  CsvRowEnumerator(std::unique_ptr<Stream> stream, const CsvReaderOptions& options, ReaderLease lease,
                   const std::atomic<bool>* cancellation = nullptr, int32_t buffer_size = kBufferSize);
  CsvRowEnumerator(Stream& stream, const CsvReaderOptions& options, ReaderLease lease,
                   const std::atomic<bool>* cancellation = nullptr, int32_t buffer_size = kBufferSize);
  // Reads the UTF-8 bytes in place; they must outlive the enumerator.
  CsvRowEnumerator(std::span<const uint8_t> memory, const CsvReaderOptions& options, ReaderLease lease,
                   const std::atomic<bool>* cancellation = nullptr);
  ~CsvRowEnumerator() override { Dispose(); }

  cell_model::Row CurrentRow() const override;
  bool MoveNext() override;

  // Offset of the current record's first byte from the first byte this
  // enumerator read (a skipped byte-order mark counts).
  int64_t CurrentRecordOffset() const noexcept { return current_record_offset_; }

  // Tests pin the scanner's kernels or switch the fast path off to compare
  // both paths on the same input.
  void UseScannerKernels(CsvMaskKernel masks, CsvPrefixXorKernel prefix_xor) noexcept {
    scanner_.UseKernels(masks, prefix_xor);
  }
  void DisableFastPath() noexcept { fast_scan_ = false; }

 protected:
  void ReleaseBuffers() noexcept override;

 private:
  enum class Outcome { Ready, NeedMore, Declined };
  static constexpr int32_t kNeedMore = -1;
  static constexpr int32_t kDeclined = -2;

  void Init(const CsvReaderOptions& options, const std::atomic<bool>* cancellation);
  void EnsureBomStripped();
  Outcome Parse();
  // Returns the position after the batch, kNeedMore or kDeclined.
  int32_t BatchScan();
  void FinalRecord();
  Outcome SlowRecord();
  void AdvanceInBatch() noexcept;
  // Collapses doubled quotes of [start, end) onto the end of the row text;
  // returns where the field starts there.
  int32_t CollapseQuotes(int32_t start, int32_t end);
  void ThrowIfCanceled() const;
  // Raises the cell limit again naming the setting; window: the record did
  // not fit in the window.
  [[noreturn]] void ThrowCellLimit(const ExcelLimitExceededException& e, bool window) const;

  PooledArray<int32_t> record_ends_;
  PooledArray<int32_t> record_starts_;
  std::unique_ptr<cell_model::Utf8StringCache> string_cache_;
  const std::atomic<bool>* cancellation_ = nullptr;
  const char* limit_name_ = "MaxCellBytes";
  int64_t current_record_offset_ = 0;
  int32_t column_ = 0;
  int32_t batch_count_ = 0;
  int32_t batch_index_ = 0;
  int32_t first_cell_ = 0;
  int32_t final_field_start_ = 0;  // the unfinished field when the fast path runs out
  int32_t cell_count_ = 0;
  uint8_t delimiter_ = 0x2C;
  uint8_t quote_ = 0x22;
  bool detect_bom_ = true;
  bool started_ = false;
  bool primed_ = false;
  bool fast_scan_ = true;
  CsvStructuralScanner scanner_;
};

}  // namespace tabrix::core::reader::csv
