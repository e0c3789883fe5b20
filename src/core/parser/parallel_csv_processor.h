// Folds the records of a CSV input into a caller's state on several threads.
// A UTF-8 input in memory or in a file is cut into byte chunks. A first
// parallel pass counts each chunk's quotes; a prefix over those counts tells
// whether a chunk begins inside a quoted field, so the scan that aligns it to
// a record start is exact for regular quoting. Each chunk is then parsed into
// a state of its own and the states are combined in input order. Quotes the
// parser reads as plain text (one inside an unquoted field) can still fool
// the alignment, so the combine checks that every chunk began where the
// previous one really ended and parses the chunk again from there when it
// did not: the result always equals a sequential parse. The same first pass
// can also count the records before every chunk, and a second one the text
// bytes of some columns in them, so a fold that writes each record and its
// text to their final place knows where before it parses. Everything else
// is folded sequentially on one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/parser/csv_chunk_plan.h"
#include "core/platform/threads.h"
#include "core/reader/csv/csv_reader.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/row_aggregation.h"
#include "core/reader/sheet_parallel_options.h"

namespace tabrix::core::parser {

// The chunks of a partitioned run and what the first pass learnt of them.
struct CsvLayout {
  // Offset of the first data record; the processor's kNone when there is none.
  int64_t DataOffset = 0;
  std::unique_ptr<CsvChunkPlan> Plan;
  int32_t Workers = 1;
  std::vector<uint8_t> InQuotes;
  // Records before chunk i, Count() + 1 entries, the last all of them; empty
  // when not counted. Exact while quoting is regular: a quote inside an
  // unquoted field puts the count off, which the parse itself shows.
  std::vector<int64_t> FirstRecord;
  // Where each chunk's first record starts, when the layout found out.
  std::vector<int64_t> Starts;
  // With counted text columns: for chunk i, entries [i * n, i * n + n) are
  // the text bytes of those n columns in the records before it, and the
  // entries of Count() are the totals. Exact while quoting is regular.
  std::vector<int64_t> TextBefore;

  int64_t Records() const noexcept { return FirstRecord.empty() ? -1 : FirstRecord.back(); }
};

// The records a chunk was counted to hold: Count of them after the First
// records of the data; Count -1 when unknown. Bytes: from the chunk's first
// record to its end, about what its records span (the last may run on).
struct CsvChunkRecords {
  int32_t Index = 0;
  int64_t First = 0;
  int64_t Count = -1;
  int64_t Bytes = 0;
  // Per counted text column, its bytes before this chunk and through it;
  // empty when not counted.
  std::span<const int64_t> TextBefore;
  std::span<const int64_t> TextThrough;
};

template <typename T>
using ChunkSeed = std::function<T(const CsvChunkRecords&)>;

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
  // Bytes of a file read at a time to count a chunk's quotes.
  static constexpr int64_t kQuoteCountBlock = 1'048'576;
  // Bytes whose quotes one counting thread takes at least.
  static constexpr int64_t kQuoteCountPerThread = 8'388'608;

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

  // The same fold over a layout made beforehand. With seed_chunk, each
  // chunk parsed from where the layout put it is seeded by it, told which
  // records it was counted to hold; a chunk parsed again from elsewhere is
  // told Count -1.
  template <typename T>
  static T Partitioned(const CsvDataRange& range, CsvLayout& layout, const RowAggregation<T>& aggregation,
                       const CsvReaderOptions& options, const ChunkSeed<T>* seed_chunk = nullptr);

  // Where a partitioned run's chunks lie: after the header records, each
  // aligned by a first parallel pass over its quotes. count_records also
  // counts the records before every chunk, and a second pass from each
  // chunk's first record the text bytes of the text_columns (distinct sheet
  // columns) in the records each chunk owns.
  static std::unique_ptr<CsvLayout> LayOut(const CsvDataRange& range, const CsvReaderOptions& options,
                                           int32_t header_row, int32_t degree_of_parallelism, int64_t chunk_size,
                                           bool count_records, std::span<const int32_t> text_columns = {});

  // One state, every record in order, on the calling thread; no combine.
  template <typename T>
  static T Sequential(CsvReader& reader, const RowAggregation<T>& aggregation, int32_t header_row);

  // A reader over the range with the options (the dialect sniffed first
  // when they ask for it); the bytes are not copied.
  static std::shared_ptr<CsvReader> OpenReader(const CsvDataRange& range, const CsvReaderOptions& options);

  // Offset of the first record after header_row records, kNone when the
  // data ends first.
  static int64_t DataOffsetAfter(const CsvDataRange& range, const CsvReaderOptions& options, int32_t header_row);

  // 3 when the options detect a byte-order mark and the data begins with the
  // UTF-8 one, else 0: where the first record begins without a header.
  static int64_t ByteOrderMarkLength(const CsvDataRange& range, const CsvReaderOptions& options);

  // The first record start at or after the chunk's start, judged from raw
  // bytes read as beginning inside quotes or not; kNone when the chunk holds
  // none. In a file, also kNone past max_record_bytes (when positive) into
  // the chunk.
  static int64_t RecordStartAfter(const CsvDataRange& range, const CsvChunk& chunk, uint8_t quote,
                                  bool starts_in_quotes, int64_t max_record_bytes = 0);

  // The longest record a parse of the range can hold: a file is read through
  // a window that must hold a whole record and grows from its first size up
  // to the cell limit; memory is parsed in place (0, no bound).
  static int64_t RecordLimit(const CsvDataRange& range, const CsvReaderOptions& options) noexcept {
    return range.File && options.MaxCellBytes > 0
               ? std::max<int64_t>(options.MaxCellBytes, CsvReader::Enumerator::kBufferSize)
               : 0;
  }

  // For each chunk of the plan, whether its first byte lies inside quotes
  // when every quote toggles (a doubled quote toggles twice), and with
  // first_records (count + 1 entries) the records that begin before each
  // chunk and in all, the first at the plan's start. The chunks are read on
  // up to `workers` threads.
  static std::vector<uint8_t> ChunkQuoteStates(const CsvDataRange& range, const CsvChunkPlan& plan, uint8_t quote,
                                               int32_t workers, std::vector<int64_t>* first_records = nullptr);

  // Fills the layout's Starts and TextBefore for the text columns; leaves
  // TextBefore empty when a record runs past RecordLimit.
  static void CountChunkText(const CsvDataRange& range, const CsvReaderOptions& options, CsvLayout& layout,
                             std::span<const int32_t> text_columns);

  // Records of the range from a start offset on, with offsets counted from
  // the range's start. Read straight from the range: nothing is kept for a
  // second enumeration.
  class ChunkRecords {
   public:
    ChunkRecords(const CsvDataRange& range, int64_t start, const CsvReaderOptions& options);
    ~ChunkRecords();
    ChunkRecords(const ChunkRecords&) = delete;
    ChunkRecords& operator=(const ChunkRecords&) = delete;
    bool MoveNext() { return enumerator_->MoveNext(); }
    reader::cell_model::Row CurrentRow() const { return enumerator_->CurrentRow(); }
    int64_t CurrentRecordOffset() const { return start_ + enumerator_->CurrentRecordOffset(); }

   private:
    int64_t start_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<CsvReader::Enumerator> enumerator_;
  };

 private:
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
                                    const std::atomic<int32_t>* last_needed, T seeded);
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
                                                                       const std::atomic<int32_t>* last_needed,
                                                                       T seeded) {
  ChunkOutcome<T> o;
  o.State.emplace(std::move(seeded));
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
  std::unique_ptr<CsvLayout> layout = LayOut(range, options, header_row, degree_of_parallelism, chunk_size, false);
  return Partitioned(range, *layout, aggregation, options);
}

template <typename T>
T ParallelCsvProcessor::Partitioned(const CsvDataRange& range, CsvLayout& layout, const RowAggregation<T>& aggregation,
                                    const CsvReaderOptions& options, const ChunkSeed<T>* seed_chunk) {
  const int64_t data_offset = layout.DataOffset;
  if (data_offset >= range.Length) return aggregation.Seed();
  CsvChunkPlan& plan = *layout.Plan;
  std::vector<ChunkOutcome<T>> outcomes(static_cast<size_t>(plan.Count()));
  const std::vector<uint8_t>& in_quotes = layout.InQuotes;
  const bool counted = seed_chunk != nullptr && !layout.FirstRecord.empty();
  const size_t text_columns = layout.TextBefore.size() / (static_cast<size_t>(plan.Count()) + 1);
  auto seed = [&](const CsvChunk& chunk, int64_t start, bool as_laid_out) {
    if (seed_chunk == nullptr) return aggregation.Seed();
    CsvChunkRecords records{chunk.Index, 0, -1, std::max<int64_t>(0, chunk.End - start)};
    if (as_laid_out && counted) {
      const auto i = static_cast<size_t>(chunk.Index);
      records.First = layout.FirstRecord[i];
      records.Count = layout.FirstRecord[i + 1] - records.First;
      if (text_columns > 0) {
        records.TextBefore = std::span<const int64_t>(layout.TextBefore).subspan(i * text_columns, text_columns);
        records.TextThrough = std::span<const int64_t>(layout.TextBefore).subspan((i + 1) * text_columns, text_columns);
      }
    }
    return (*seed_chunk)(records);
  };

  // A chunk that fails makes every later chunk moot, unless its start was a
  // wrong guess; those are then parsed again in the combine. Earlier chunks
  // run on, so the failure reported is the first in input order.
  std::atomic<int32_t> last_needed{std::numeric_limits<int32_t>::max()};
  auto need_at_most = [&](int32_t index) {
    int32_t seen = last_needed.load(std::memory_order_relaxed);
    while (index < seen && !last_needed.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
  };
  RunWorkers(layout.Workers, [&](int) {
    try {
      CsvChunk chunk;
      // Indexes come out in increasing order: past the last needed one,
      // nothing further is.
      while (plan.TryTakeNext(&chunk) && chunk.Index <= last_needed.load(std::memory_order_relaxed)) {
        int64_t start = chunk.Index == 0          ? data_offset
                        : !layout.Starts.empty() ? layout.Starts[static_cast<size_t>(chunk.Index)]
                                                 : RecordStartAfter(range, chunk, options.Quote,
                                                                    in_quotes[static_cast<size_t>(chunk.Index)] != 0,
                                                                    RecordLimit(range, options));
        ChunkOutcome<T>& slot = outcomes[static_cast<size_t>(chunk.Index)];
        slot = ParseChunk(range, chunk, start, options, aggregation, &last_needed, seed(chunk, start, true));
        if (slot.Failure) need_at_most(chunk.Index);
      }
    } catch (...) {
      need_at_most(-1);
      throw;
    }
  });

  // Combine in input order. A chunk whose start disagrees with where the
  // previous chunk really ended (a quote the parser took as text), or that
  // the run left unfinished, is parsed again from the true boundary on this
  // thread.
  int64_t expected = data_offset;
  std::optional<T> result;
  for (int32_t i = 0; i < plan.Count() && expected != kNone; ++i) {
    ChunkOutcome<T>& o = outcomes[static_cast<size_t>(i)];
    const CsvChunk chunk = plan.GetChunk(i);
    // A record that runs past this whole chunk leaves it nothing to own.
    if (expected >= chunk.End) continue;
    if (!o.Complete || o.Start != expected)
      o = ParseChunk(range, chunk, expected, options, aggregation, nullptr, seed(chunk, expected, false));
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
