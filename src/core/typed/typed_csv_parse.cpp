#include "core/typed/typed_csv_parse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/parser/parallel_csv_processor.h"
#include "core/reader/csv/csv_reader.h"
#include "core/typed/placed_columns.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {

using parser::ParallelCsvProcessor;
using reader::csv::CsvDataRange;
using reader::csv::CsvReader;

namespace {

const CsvReader* AsCsv(const reader::IExcelWorkbook& workbook) {
  return dynamic_cast<const CsvReader*>(&workbook);
}

// Bytes of records read before the columns are sized for the whole input.
constexpr int64_t kSampleBytes = 4 << 20;
// Room the columns are sized with beyond what the first records foretell.
constexpr double kHeadroom = 1.02;
// Records between two looks at how far the parse got.
constexpr int64_t kProgressRecords = 4096;

std::vector<std::span<uint8_t>> ReservedBlocks(const BuilderSet& builders) {
  std::vector<std::span<uint8_t>> blocks;
  for (const ColumnBuilder& b : builders) b.ReservedBlocks(blocks);
  return blocks;
}

bool SameBlocks(const std::vector<std::span<uint8_t>>& a, const std::vector<std::span<uint8_t>>& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](std::span<uint8_t> x, std::span<uint8_t> y) {
    return x.data() == y.data() && x.size() == y.size();
  });
}

// Makes the sized blocks present on a thread of its own while the parse
// fills them: fresh memory costs about as much to touch first as to parse
// into, and this way the parse seldom waits for a page. In each block it
// stays ahead of what the parse has written by an eighth of that at most:
// the sizes are a guess from the first records, and a guess too large must
// not become resident memory. The headroom, seldom written, is left to the
// parse. Populating never changes a byte, so pages of a block the parse has
// just moved are only wasted.
class FirstTouchAhead {
 public:
  explicit FirstTouchAhead(std::vector<std::span<uint8_t>> blocks)
      : blocks_(std::move(blocks)), written_(std::make_unique<std::atomic<size_t>[]>(blocks_.size())) {
    for (size_t c = 0; c < blocks_.size(); ++c) written_[c].store(0, std::memory_order_relaxed);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Without a thread the parse touches its pages itself.
    }
  }
  ~FirstTouchAhead() { Stop(); }
  FirstTouchAhead(const FirstTouchAhead&) = delete;
  FirstTouchAhead& operator=(const FirstTouchAhead&) = delete;

  const std::vector<std::span<uint8_t>>& Blocks() const noexcept { return blocks_; }
  // Bytes written so far in each block, in the order of Blocks().
  void Reached(const std::vector<size_t>& written) noexcept {
    for (size_t c = 0; c < blocks_.size() && c < written.size(); ++c)
      written_[c].store(written[c], std::memory_order_relaxed);
  }
  // Ends after the pages in hand.
  void Stop() noexcept {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kHugePage = 2 << 20;

  void Run() noexcept {
    std::vector<size_t> touched(blocks_.size(), 0);
    while (!stop_.load(std::memory_order_relaxed)) {
      bool busy = false;
      bool done = true;
      for (size_t c = 0; c < blocks_.size(); ++c) {
        const size_t limit = static_cast<size_t>(static_cast<double>(blocks_[c].size()) / kHeadroom);
        const size_t written = written_[c].load(std::memory_order_relaxed);
        // Where the parse writes now it faults in its pages itself: two
        // faults on one huge page would each clear one.
        const size_t begin = std::max(touched[c], written + kHugePage);
        const size_t end = std::min(limit, written + kHugePage + std::max(written / 8, 2 * kHugePage));
        if (begin < end && (end - begin >= kHugePage || end == limit)) {
          GrowableNativeBuffer<uint8_t>::Prefault(blocks_[c].data(), begin, end);
          touched[c] = end;
          busy = true;
        }
        done = done && begin >= limit;
      }
      if (done) return;
      if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  std::vector<std::span<uint8_t>> blocks_;
  std::unique_ptr<std::atomic<size_t>[]> written_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every data record on the calling thread, straight into one builder set.
// Once a few MiB of records are in, the rest of the input's length tells
// about how many rows and string bytes are coming, and every column is sized
// for them at once: its block is then written front to back, never grown by
// copying.
int32_t ParseInOrder(const CsvDataRange& range, const reader::csv::CsvReaderOptions& options,
                     const std::vector<NativeColumnSpec>& specs, const std::vector<int32_t>& column_map,
                     int32_t header_row, xl_table* table, std::string& message) {
  BuilderSetOwner builders{TypedColumns::CreateBuilders(std::span<const NativeColumnSpec>(specs))};
  const int64_t data_offset = header_row > 0 ? ParallelCsvProcessor::DataOffsetAfter(range, options, header_row)
                                             : ParallelCsvProcessor::ByteOrderMarkLength(range, options);
  if (data_offset < range.Length) {
    ParallelCsvProcessor::ChunkRecords records(range, data_offset, options);
    bool sized = false;
    std::unique_ptr<FirstTouchAhead> ahead;
    std::vector<size_t> written;
    for (int64_t n = 0; records.MoveNext(); ++n) {
      const int64_t at = records.CurrentRecordOffset();
      if (ahead && n % kProgressRecords == 0) {
        // A block that outgrew its size moved: the old range is no table's.
        if (!SameBlocks(ahead->Blocks(), ReservedBlocks(builders.Set))) {
          ahead.reset();
        } else {
          written.clear();
          for (const ColumnBuilder& b : builders.Set) b.WrittenBytes(written);
          ahead->Reached(written);
        }
      }
      if (!sized && at - data_offset >= kSampleBytes) {
        sized = true;
        // n rows took [data_offset, at); the rest come at the same rate,
        // with a little room so a slightly denser tail grows nothing. Only
        // a hint: a head of tiny records can foretell more than the system
        // grants, and then the blocks grow as the rows come.
        const double scale = 1.0 + static_cast<double>(range.Length - at) / static_cast<double>(at - data_offset);
        try {
          for (ColumnBuilder& b : builders.Set)
            b.Reserve(static_cast<int64_t>(static_cast<double>(n) * scale * kHeadroom) + 4096,
                      static_cast<int64_t>(static_cast<double>(b.StringData().size()) * scale * kHeadroom) + 65536);
          ahead = std::make_unique<FirstTouchAhead>(ReservedBlocks(builders.Set));
        } catch (const std::bad_alloc&) {
        }
      }
      int32_t failed = -1;
      if (!TypedColumns::AppendRow(builders.Set, records.CurrentRow(), column_map, false, failed)) {
        message = TypedApi::ConversionFailureMessage(specs, failed);
        return XL_E_FAILED;
      }
    }
  }
  BuilderSet* sets[] = {&builders.Set};
  *table = TypedColumns::BuildTable(sets, 1);
  return XL_OK;
}

}  // namespace

bool TypedCsvParse::Handles(const reader::IExcelWorkbook& workbook, int32_t sheet, int32_t degree) {
  const CsvReader* csv = AsCsv(workbook);
  CsvDataRange range;
  return sheet == 0 && csv != nullptr && degree >= 1 && csv->TryGetSourceMemory(&range) &&
         ParallelCsvProcessor::CanPartition(std::max(degree, 2), range.Length, csv->Options());
}

int32_t TypedCsvParse::Parse(const reader::IExcelWorkbook& workbook, const std::vector<NativeColumnSpec>& specs,
                             int32_t header_row, int32_t degree, xl_table* table, std::string& message,
                             int64_t chunk_size) {
  *table = xl_table{};
  if (!TypedApi::ValidateSpecs(specs, header_row, message)) return XL_E_ARGUMENT;
  try {
    const CsvReader& csv = *AsCsv(workbook);
    CsvDataRange range;
    csv.TryGetSourceMemory(&range);
    std::vector<int32_t> column_map;
    {
      // A private reader over the same bytes serves the header only.
      std::shared_ptr<CsvReader> reader = ParallelCsvProcessor::OpenReader(range, csv.Options());
      std::unique_ptr<CsvReader::Enumerator> rows = reader->OpenRows();
      const bool resolved = TypedApi::ResolveColumns(*rows, specs, header_row, column_map, message);
      rows->Dispose();
      reader->Dispose();
      if (!resolved) return XL_E_ARGUMENT;
    }
    if (degree < 2) return ParseInOrder(range, csv.Options(), specs, column_map, header_row, table, message);
    // Once the records and the text of each chunk are counted the table's
    // blocks exist, and each chunk's builders write straight into its rows.
    const std::span<const NativeColumnSpec> spec_span(specs);
    std::vector<int32_t> text_columns;
    for (size_t c = 0; c < specs.size(); ++c)
      if (specs[c].Type == XL_TYPE_STRING) text_columns.push_back(column_map[c]);
    std::sort(text_columns.begin(), text_columns.end());
    text_columns.erase(std::unique(text_columns.begin(), text_columns.end()), text_columns.end());
    std::unique_ptr<parser::CsvLayout> layout =
        ParallelCsvProcessor::LayOut(range, csv.Options(), header_row, degree, chunk_size, true, text_columns);
    // Spec c's text is counted in slot text_slot[c].
    std::vector<int32_t> text_slot(specs.size(), -1);
    std::vector<int64_t> text_total(specs.size(), -1);
    if (!layout->TextBefore.empty()) {
      const size_t totals = layout->TextBefore.size() - text_columns.size();
      for (size_t c = 0; c < specs.size(); ++c) {
        if (specs[c].Type != XL_TYPE_STRING) continue;
        text_slot[c] = static_cast<int32_t>(
            std::lower_bound(text_columns.begin(), text_columns.end(), column_map[c]) - text_columns.begin());
        text_total[c] = layout->TextBefore[totals + static_cast<size_t>(text_slot[c])];
      }
    }
    std::unique_ptr<PlacedColumns> placed;
    if (layout->Records() >= 0) placed = std::make_unique<PlacedColumns>(spec_span, layout->Records(), text_total);
    const parser::ChunkSeed<std::unique_ptr<PartitionTable>> seed_chunk =
        [&](const parser::CsvChunkRecords& records) {
          auto partition = std::make_unique<PartitionTable>(spec_span);
          if (!placed || records.Count < 0) return partition;
          std::vector<int64_t> before(specs.size(), -1);
          std::vector<int64_t> count(specs.size(), -1);
          for (size_t c = 0; c < specs.size() && !records.TextBefore.empty(); ++c) {
            if (text_slot[c] < 0) continue;
            before[c] = records.TextBefore[static_cast<size_t>(text_slot[c])];
            count[c] = records.TextThrough[static_cast<size_t>(text_slot[c])] - before[c];
          }
          placed->Place(partition->Builders(), records.First, records.Count, records.Bytes, before, count);
          return partition;
        };
    // Every partition is owned by the run or by the result, and freed with it.
    const std::unique_ptr<PartitionTable> result = ParallelCsvProcessor::Partitioned(
        range, *layout, PartitionTable::Aggregation(spec_span, column_map, false), csv.Options(), &seed_chunk);
    if (result->FailedColumn >= 0) {
      message = TypedApi::ConversionFailureMessage(specs, result->FailedColumn);
      return XL_E_FAILED;
    }
    const std::vector<BuilderSet*> sets = result->SetPointers();
    // A quote the count read differently from the parser moved some rows:
    // then the sets are merged as they are.
    *table = placed && placed->Holds(sets) ? placed->Build(sets, degree) : TypedColumns::BuildTable(sets, degree);
    return XL_OK;
  } catch (...) {
    TypedApi::FreeTable(table);
    throw;
  }
}

}  // namespace tabrix::core::typed
