// Folds the records of a CSV input into a caller's state on several threads.
// A UTF-8 input in memory or in a file is cut into byte chunks; each chunk
// is aligned to a record start by a quick scan, parsed into a state of its
// own, and the states are combined in input order. The quick scan can be
// fooled by a line break inside a quoted field, so the combine checks that
// every chunk began where the previous one really ended and parses the
// chunk again from there when it did not: the result always equals a
// sequential parse. Everything else is folded sequentially on one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/parser/csv_chunk_plan.h"
#include "core/platform/threads.h"
#include "core/reader/csv/csv_reader.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/row_aggregation.h"
#include "core/reader/sheet_parallel_options.h"

namespace tabrix::core::parser {

class ParallelCsvProcessor {
 public:
  using CsvReader = reader::csv::CsvReader;
  using CsvDataRange = reader::csv::CsvDataRange;
  using CsvReaderOptions = reader::csv::CsvReaderOptions;
  template <typename T>
  using RowAggregation = reader::RowAggregation<T>;

  // An offset that means "no record here" or "parsed to the end of the data".
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kMinPartitionedBytes = 262'144;

  // Degree 2 or more, at least 256 KiB, and bytes that need no transcoding.
  static bool CanPartition(int32_t degree_of_parallelism, int64_t length, const CsvReaderOptions& options) noexcept;

  // Folds every record of the reader after the header records. Seed and
  // accumulate run on threads of the run's own (the calling thread is one of
  // them), never on a shared pool; the calling thread does every combine.
  template <typename T>
  static T Run(CsvReader& reader, const reader::SheetParallelOptions& options, const RowAggregation<T>& aggregation);

  // The partitioned fold over a data range. header_row 0 means no header;
  // chunk_size 0 picks a quarter of the data per thread, 1-64 MiB.
  template <typename T>
  static T Partitioned(const CsvDataRange& range, const RowAggregation<T>& aggregation,
                       const CsvReaderOptions& options, int32_t header_row, int32_t degree_of_parallelism,
                       int64_t chunk_size);

  // One state, every record in order, on the calling thread; no combine.
  template <typename T>
  static T Sequential(CsvReader& reader, const RowAggregation<T>& aggregation, int32_t header_row);

  // A reader over the range with the options (the dialect sniffed first
  // when they ask for it); the bytes are not copied.
  static std::shared_ptr<CsvReader> OpenReader(const CsvDataRange& range, const CsvReaderOptions& options);

  // Offset of the first record after header_row records, kNone when the
  // data ends first.
  static int64_t DataOffsetAfter(const CsvDataRange& range, const CsvReaderOptions& options, int32_t header_row);

  // The first record start at or after the chunk's start, judged from raw
  // bytes; kNone when the chunk holds none.
  static int64_t RecordStartAfter(const CsvDataRange& range, const CsvChunk& chunk, uint8_t quote);

 private:
  // Records of the range from a start offset on, with offsets counted from
  // the range's start.
  class ChunkRecords {
   public:
    ChunkRecords(const CsvDataRange& range, int64_t start, const CsvReaderOptions& options);
    ~ChunkRecords();
    ChunkRecords(const ChunkRecords&) = delete;
    ChunkRecords& operator=(const ChunkRecords&) = delete;
    bool MoveNext() { return enumerator_->MoveNext(); }
    reader::Row CurrentRow() const { return enumerator_->CurrentRow(); }
    int64_t CurrentRecordOffset() const { return start_ + enumerator_->CurrentRecordOffset(); }

   private:
    int64_t start_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<CsvReader::Enumerator> enumerator_;
  };

  template <typename T>
  struct ChunkOutcome {
    std::optional<T> State;
    std::exception_ptr Failure;
    int64_t Start = kNone;
    int64_t End = kNone;
    bool Complete = false;  // false until parsed to its end or to a failure
  };

  template <typename T>
  static ChunkOutcome<T> ParseChunk(const CsvDataRange& range, const CsvChunk& chunk, int64_t start,
                                    const CsvReaderOptions& options, const RowAggregation<T>& aggregation,
                                    const std::atomic<int32_t>* last_needed);
};

template <typename T>
T ParallelCsvProcessor::Run(CsvReader& reader, const reader::SheetParallelOptions& options,
                            const RowAggregation<T>& aggregation) {
  reader::ReaderLease lease(reader.Lifetime(), "CsvReader");
  int32_t degree = options.DegreeOfParallelism == 0 ? ProcessorCount() : options.DegreeOfParallelism;
  CsvDataRange range;
  if (reader.TryGetSourceMemory(&range) && CanPartition(degree, range.Length, reader.Options()))
    return Partitioned(range, aggregation, reader.Options(), options.HeaderRow, degree, 0);
  return Sequential(reader, aggregation, options.HeaderRow);
}

template <typename T>
T ParallelCsvProcessor::Sequential(CsvReader& reader, const RowAggregation<T>& aggregation, int32_t header_row) {
  std::unique_ptr<CsvReader::Enumerator> rows = reader.OpenRows();
  T state = aggregation.Seed();
  for (int32_t i = 0; i < header_row; ++i)
    if (!rows->MoveNext()) return state;
  while (rows->MoveNext()) aggregation.Accumulate(state, rows->CurrentRow());
  return state;
}

template <typename T>
ParallelCsvProcessor::ChunkOutcome<T> ParallelCsvProcessor::ParseChunk(const CsvDataRange& range,
                                                                       const CsvChunk& chunk, int64_t start,
                                                                       const CsvReaderOptions& options,
                                                                       const RowAggregation<T>& aggregation,
                                                                       const std::atomic<int32_t>* last_needed) {
  ChunkOutcome<T> o;
  o.State.emplace(aggregation.Seed());
  o.Start = start;
  if (start >= range.Length) {
    o.Complete = true;
    return o;
  }
  try {
    ChunkRecords records(range, start, options);
    int64_t count = 0;
    while (records.MoveNext()) {
      int64_t record_start = records.CurrentRecordOffset();
      if (record_start >= chunk.End) {
        o.End = record_start;
        break;
      }
      // A failure in an earlier chunk makes this one moot; looking now and
      // then keeps the hot loop free of shared reads.
      if ((++count & 4095) == 0 && last_needed != nullptr &&
          chunk.Index > last_needed->load(std::memory_order_relaxed))
        return o;
      aggregation.Accumulate(*o.State, records.CurrentRow());
    }
  } catch (...) {
    o.Failure = std::current_exception();
  }
  o.Complete = true;
  return o;
}

template <typename T>
T ParallelCsvProcessor::Partitioned(const CsvDataRange& range, const RowAggregation<T>& aggregation,
                                    const CsvReaderOptions& options, int32_t header_row,
                                    int32_t degree_of_parallelism, int64_t chunk_size) {
  int64_t data_offset = header_row > 0 ? DataOffsetAfter(range, options, header_row) : 0;
  if (data_offset >= range.Length) return aggregation.Seed();
  int64_t data_length = range.Length - data_offset;
  int64_t size = chunk_size > 0 ? chunk_size
                                : std::clamp<int64_t>(data_length / (4 * int64_t{degree_of_parallelism}),
                                                      1'048'576, 67'108'864);
  CsvChunkPlan plan = CsvChunkPlan::Create(data_offset, data_length, degree_of_parallelism, size);
  std::vector<ChunkOutcome<T>> outcomes(static_cast<size_t>(plan.Count()));

  // A chunk that fails makes every later chunk moot, unless its start was a
  // wrong guess; those are then parsed again in the combine. Earlier chunks
  // run on, so the failure reported is the first in input order.
  std::atomic<int32_t> last_needed{std::numeric_limits<int32_t>::max()};
  auto need_at_most = [&](int32_t index) {
    int32_t seen = last_needed.load(std::memory_order_relaxed);
    while (index < seen && !last_needed.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
  };
  RunWorkers(std::min(degree_of_parallelism, plan.Count()), [&](int) {
    try {
      CsvChunk chunk;
      // Indexes come out in increasing order: past the last needed one,
      // nothing further is.
      while (plan.TryTakeNext(&chunk) && chunk.Index <= last_needed.load(std::memory_order_relaxed)) {
        int64_t start = chunk.Index == 0 ? data_offset : RecordStartAfter(range, chunk, options.Quote);
        ChunkOutcome<T>& slot = outcomes[static_cast<size_t>(chunk.Index)];
        slot = ParseChunk(range, chunk, start, options, aggregation, &last_needed);
        if (slot.Failure) need_at_most(chunk.Index);
      }
    } catch (...) {
      need_at_most(-1);
      throw;
    }
  });

  // Combine in input order. A chunk whose quick start disagrees with where
  // the previous chunk really ended, or that the run left unfinished, is
  // parsed again from the true boundary on this thread.
  int64_t expected = data_offset;
  std::optional<T> result;
  for (int32_t i = 0; i < plan.Count() && expected != kNone; ++i) {
    ChunkOutcome<T>& o = outcomes[static_cast<size_t>(i)];
    if (!o.Complete || o.Start != expected)
      o = ParseChunk(range, plan.GetChunk(i), expected, options, aggregation, nullptr);
    if (o.Failure) std::rethrow_exception(o.Failure);
    if (!result)
      result.emplace(std::move(*o.State));
    else
      result.emplace(aggregation.Combine(std::move(*result), std::move(*o.State)));
    o.State.reset();
    expected = o.End;
  }
  return std::move(*result);
}

}  // namespace tabrix::core::parser
