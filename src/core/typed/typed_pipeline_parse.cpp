#include "core/typed/typed_pipeline_parse.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <string>

#include "core/parser/sheet_pipeline_runner.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {

using parser::SheetPipelineRunner;
using parser::SheetPipelineSource;

namespace {

// Builder sets for the chunks in flight. A chunk's set is emptied into the
// table as soon as its rows are copied there, and goes back here: the
// workers keep refilling the same few warm blocks instead of growing fresh
// ones, and the table is one set that is handed over without a merge.
class BuilderSetPool {
 public:
  BuilderSetPool(std::span<const NativeColumnSpec> specs, StringBudget& budget) : specs_(specs), budget_(budget) {}

  std::unique_ptr<BuilderSet> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<BuilderSet> set = std::move(free_.back());
        free_.pop_back();
        return set;
      }
    }
    return std::make_unique<BuilderSet>(TypedColumns::CreateBuilders(specs_, &budget_));
  }

  // A set that cannot be emptied is freed instead.
  void Give(std::unique_ptr<BuilderSet> set) noexcept {
    try {
      for (ColumnBuilder& builder : *set) builder.Clear();
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(set));
    } catch (...) {
    }
  }

 private:
  std::span<const NativeColumnSpec> specs_;
  StringBudget& budget_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<BuilderSet>> free_;
};

// The rows of one chunk, or of every chunk folded so far.
struct ChunkColumns {
  ChunkColumns(BuilderSetPool& pool) : Pool(pool), Set(pool.Take()) {}
  ~ChunkColumns() {
    if (Set) Pool.Give(std::move(Set));
  }
  ChunkColumns(const ChunkColumns&) = delete;
  ChunkColumns& operator=(const ChunkColumns&) = delete;

  BuilderSetPool& Pool;
  std::unique_ptr<BuilderSet> Set;
  // The first spec whose value did not convert in these rows, or -1.
  int32_t FailedColumn = -1;
  // Set once the fold has sized this set for the whole sheet.
  bool Reserved = false;
};

using Partition = std::unique_ptr<ChunkColumns>;

// The copies of the fold. The fold itself runs in sheet order on one thread
// and only claims room in the table for each chunk; the copies into that
// room wait here for the workers, which take them between chunks, so the
// table fills in parallel and its fresh pages fault in on many threads.
class Placements {
 public:
  // Claims room for the chunk's rows after the table's and queues the copy.
  // A claim that must grow the table waits until no copy is running.
  void Add(BuilderSet& table, Partition chunk) {
    const BuilderSet& from = *chunk->Set;
    bool fits = true;
    for (size_t c = 0; c < table.size(); ++c) fits = fits && table[c].HasRoomFor(from[c]);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!fits) idle_.wait(lock, [&] { return running_ == 0; });
    Copy copy{&table, std::move(chunk), {}};
    copy.Rooms.reserve(table.size());
    for (size_t c = 0; c < table.size(); ++c) copy.Rooms.push_back(table[c].ClaimFor(from[c]));
    queue_.push_back(std::move(copy));
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }

  // Runs up to limit queued copies on the calling thread.
  void Run(size_t limit) noexcept {
    for (; limit > 0 && queued_.load(std::memory_order_relaxed) > 0; --limit) {
      Copy copy;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return;
        copy = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        ++running_;
      }
      BuilderSet& into = *copy.Table;
      const BuilderSet& from = *copy.Chunk->Set;
      for (size_t c = 0; c < into.size(); ++c) into[c].FillFrom(from[c], copy.Rooms[c]);
      copy.Chunk.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    }
  }

  // Drops the queued copies and waits for the running ones: the table is
  // about to go.
  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.clear();
    queued_.store(0, std::memory_order_relaxed);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  struct Copy {
    BuilderSet* Table = nullptr;
    Partition Chunk;
    std::vector<ColumnBuilder::Room> Rooms;
  };

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Copy> queue_;
  std::atomic<size_t> queued_{0};
  int32_t running_ = 0;
};

// Each chunk converts its rows until the first value that does not; the fold
// appends chunks in sheet order and keeps the first failure in that order.
// chunks_per_part is the part's size over the chunk size: about how many
// chunks like the first the sheet holds.
reader::RowAggregation<Partition> Aggregation(BuilderSetPool& pool, Placements& placements,
                                              const std::vector<int32_t>& column_map, bool date1904,
                                              double chunks_per_part, int64_t string_bound) {
  reader::RowAggregation<Partition> aggregation;
  aggregation.Seed = [&pool, &placements] {
    // A worker between chunks: copies of the fold first, so they keep pace
    // with the chunks (two, so a backlog shrinks).
    placements.Run(2);
    return std::make_unique<ChunkColumns>(pool);
  };
  aggregation.Accumulate = [&column_map, date1904](Partition& partition, const reader::cell_model::Row& row) {
    if (partition->FailedColumn >= 0) return;
    int32_t failed = -1;
    if (!TypedColumns::AppendRow(*partition->Set, row, column_map, date1904, failed))
      partition->FailedColumn = failed;
  };
  aggregation.Combine = [chunks_per_part, string_bound, &placements](Partition left, Partition right) {
    if (left->FailedColumn >= 0) return left;
    if (right->FailedColumn >= 0) {
      placements.Stop();
      return right;
    }
    BuilderSet& into = *left->Set;
    if (!left->Reserved) {
      // The first chunk becomes the table: size it once for the whole sheet
      // from the first chunk's share, with room to spare, since later rows
      // are often longer (growing numbers, keys, texts). Room never written
      // costs address space only; growing instead copies the column, on
      // the fold's thread, while every copy into the table waits.
      left->Reserved = true;
      // The part's size comes from the file: keep the estimate within what
      // a column can hold before it becomes an integer.
      const double scale = chunks_per_part * 1.25;
      const auto estimate = [scale](double count) {
        return static_cast<int64_t>(std::min(scale * count, double{INT32_MAX}));
      };
      // Strings that repeat shared text can promise far more than the
      // table may hold: reserve no more than its bound.
      const int64_t string_room = string_bound > 0 ? string_bound : INT64_MAX;
      try {
        for (ColumnBuilder& builder : into)
          builder.Reserve(estimate(builder.RowCount()) + 64,
                          std::min(estimate(static_cast<double>(builder.StringData().size())) + 1024, string_room));
      } catch (const std::bad_alloc&) {
        // Only a hint, and a first chunk unlike the rest can overshoot it:
        // the columns then grow as they fill.
      }
    }
    try {
      placements.Add(into, std::move(right));
    } catch (...) {
      // The table goes with this throw: no copy may still be writing into it.
      placements.Stop();
      throw;
    }
    return left;
  };
  return aggregation;
}

}  // namespace

std::unique_ptr<SheetPipelineSource> TypedPipelineParse::TryCreate(const reader::IExcelWorkbook& workbook,
                                                                   int32_t sheet, int32_t degree) {
  if (degree < 2 || sheet < 0 || sheet >= workbook.SheetCount()) return nullptr;
  return SheetPipelineSource::TryCreateParallel(*workbook.GetSheet(sheet), degree);
}

int32_t TypedPipelineParse::Parse(const reader::IExcelWorkbook& workbook, int32_t sheet, SheetPipelineSource& source,
                                  const std::vector<NativeColumnSpec>& specs, int32_t header_row, int32_t degree,
                                  xl_table* table, std::string& message) {
  *table = xl_table{};
  if (!TypedApi::ValidateSpecs(specs, header_row, message)) return XL_E_ARGUMENT;
  std::vector<int32_t> column_map;
  {
    // Serves the header only: the pipeline reads the sheet on its own.
    std::unique_ptr<reader::IExcelRowEnumerator> rows = workbook.GetSheet(sheet)->OpenRows();
    const bool resolved = TypedApi::ResolveColumns(*rows, specs, header_row, column_map, message);
    rows->Dispose();
    if (!resolved) return XL_E_ARGUMENT;
  }
  // Outlives every partition: each gives its set back when it dies.
  StringBudget budget(StringBudget::For(workbook));
  BuilderSetPool pool{std::span<const NativeColumnSpec>(specs), budget};
  // Outlives the run's threads, which take its copies.
  Placements placements;
  const int32_t chunk_size = SheetPipelineRunner::kDefaultChunkSize;
  const double chunks_per_part = static_cast<double>(source.PartSize()) / chunk_size;
  const Partition result = SheetPipelineRunner::Aggregate(
      source, Aggregation(pool, placements, column_map, workbook.IsDate1904(), chunks_per_part, budget.Limit()),
      header_row, degree,
      chunk_size);
  // The last chunks' copies, which no worker came back for.
  placements.Run(SIZE_MAX);
  if (result->FailedColumn >= 0) {
    message = TypedApi::ConversionFailureMessage(specs, result->FailedColumn);
    return XL_E_FAILED;
  }
  BuilderSet* const sets[] = {result->Set.get()};
  *table = TypedColumns::BuildTable(sets, degree);
  return XL_OK;
}

}  // namespace tabrix::core::typed
