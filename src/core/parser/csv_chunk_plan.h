// The split of a CSV byte range into fixed-size chunks that drain workers
// claim one at a time. A chunk is only a guess at where records lie: the
// processor aligns each to a record start and checks the seams afterwards.
#pragma once

#include <atomic>
#include <cstdint>

namespace tabrix::core::parser {

struct CsvChunk {
  int64_t Start = 0;
  int64_t End = 0;
  int32_t Index = 0;
};

class CsvChunkPlan {
 public:
  // chunk_size 0 or less means 65,536 bytes. Empty data still has one chunk.
  static CsvChunkPlan Create(int64_t data_start, int64_t data_length, int32_t degree_of_parallelism,
                             int64_t chunk_size);

  CsvChunkPlan(const CsvChunkPlan&) = delete;
  CsvChunkPlan& operator=(const CsvChunkPlan&) = delete;

  int32_t Count() const noexcept { return count_; }
  CsvChunk GetChunk(int32_t index) const noexcept;
  // Each index is handed to exactly one caller, whatever the thread, in
  // increasing order.
  bool TryTakeNext(CsvChunk* chunk) noexcept;

 private:
  CsvChunkPlan(int64_t data_start, int64_t data_end, int64_t chunk_size, int32_t count)
      : data_start_(data_start), data_end_(data_end), chunk_size_(chunk_size), count_(count) {}

  int64_t data_start_;
  int64_t data_end_;
  int64_t chunk_size_;
  int32_t count_;
  std::atomic<int32_t> next_{-1};
};

}  // namespace tabrix::core::parser
