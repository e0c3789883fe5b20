// What the sheet pipeline knows of the file formats: whether a sheet is
// worth parsing in parallel, positioning a raw stream of its part after the
// header rows, the cutter of its family, and parsing one chunk (or the rest
// of the sheet) with the workbook's own row enumerator.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "core/reader/row_aggregation.h"
#include "core/parser/row_cutter.h"
#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/reader_lifetime.h"

namespace tabrix::core::parser {

using reader::RowAggregation;

struct PipelineStart {
  // The decompressed sheet part at the first byte after the header rows.
  std::unique_ptr<::tabrix::core::Stream> Stream;
  std::unique_ptr<RowCutter> Cutter;
  // Read the part to its end after the sheet data, so that the entry's size
  // and checksum are checked as a sequential read checks them.
  bool ReadToEnd = false;
};

template <typename T>
struct ChunkOutcome {
  T State;
  // Anything but cancellation, as raised; reported when the consumer
  // reaches this chunk in sheet order.
  std::exception_ptr Failure;
  int64_t RowCount = 0;
  // False when the chunk ended inside markup it cannot finish (a cut inside
  // a comment, processing instruction, CDATA section or tag): its rows
  // cannot be trusted.
  bool Complete = true;
  bool ReachedEnd = false;
};

class SheetPipelineSource {
 public:
  // Sheet parts below this many uncompressed bytes are parsed sequentially.
  static constexpr int64_t kMinParallelBytes = 262'144;
  // Rows between cancellation checks.
  static constexpr int64_t kCancelCheckRows = 4'096;

  virtual ~SheetPipelineSource() = default;

  // A source for an XLSX or XLSB sheet whose part is large enough, when the
  // degree allows more than one thread; otherwise none.
  static std::unique_ptr<SheetPipelineSource> TryCreateParallel(const reader::IExcelSheet& sheet, int32_t degree);
  // The source of the sheet's family, or none for other families; a sheet
  // that came from no workbook is an invalid-operation error.
  static std::unique_ptr<SheetPipelineSource> For(const reader::IExcelSheet& sheet);

  // None when the sheet ends within the header rows. With inflate_threads
  // the part is inflated ahead of the cutter: on a thread of its own, or in
  // pieces on that many threads when it is large.
  virtual std::optional<PipelineStart> Start(int32_t header_rows, int32_t inflate_threads) = 0;
  virtual int32_t MaxCellBytes() const = 0;
  // Keeps the workbook's package open for a whole run.
  virtual reader::ReaderLease AcquireLease() const = 0;
  virtual int64_t PartSize() const = 0;

  template <typename T>
  ChunkOutcome<T> ParseChunk(std::span<const uint8_t> bytes, bool first, const RowAggregation<T>& aggregation,
                             const std::atomic<bool>& cancel) const {
    ChunkOutcome<T> outcome{aggregation.Seed()};
    try {
      std::unique_ptr<reader::IExcelRowEnumerator> rows = OpenChunk(bytes, first, &cancel);
      while (rows->MoveNext()) {
        if (++outcome.RowCount % kCancelCheckRows == 0 && cancel.load(std::memory_order_relaxed))
          throw OperationCanceledException();
        aggregation.Accumulate(outcome.State, rows->CurrentRow());
      }
      ChunkEnd(*rows, outcome.Complete, outcome.ReachedEnd);
    } catch (const OperationCanceledException&) {
      throw;
    } catch (...) {
      outcome.Failure = std::current_exception();
    }
    return outcome;
  }

  // The sheet parsed sequentially from its start, skipping the header rows
  // and the rows already delivered.
  template <typename T>
  T ParseTail(int32_t header_rows, int64_t delivered, const RowAggregation<T>& aggregation) const {
    T state = aggregation.Seed();
    std::unique_ptr<reader::IExcelRowEnumerator> rows = OpenTail();
    for (int64_t skip = int64_t{header_rows} + delivered; skip > 0; --skip) {
      if (!rows->MoveNext()) return state;
    }
    while (rows->MoveNext()) aggregation.Accumulate(state, rows->CurrentRow());
    return state;
  }

 protected:
  // An enumerator over the chunk's bytes alone; it reads no stream.
  virtual std::unique_ptr<reader::IExcelRowEnumerator> OpenChunk(std::span<const uint8_t> bytes, bool first,
                                                                 const std::atomic<bool>* cancel) const = 0;
  virtual void ChunkEnd(const reader::IExcelRowEnumerator& rows, bool& complete, bool& reached_end) const = 0;
  virtual std::unique_ptr<reader::IExcelRowEnumerator> OpenTail() const = 0;
};

}  // namespace tabrix::core::parser
