/*
 * Builds the chunk plan after checking its arguments, then hands out chunks through one shared
 * atomic counter, so workers need no other coordination.
 */
#include "core/parser/csv_chunk_plan.h"

#include <algorithm>
#include <limits>

#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::parser {

CsvChunkPlan CsvChunkPlan::Create(int64_t data_start, int64_t data_length, int32_t degree_of_parallelism,
                                  int64_t chunk_size) {
  if (data_start < 0) throw ArgumentOutOfRangeException("dataStart", text::Decimal(data_start));
  if (data_length < 0) throw ArgumentOutOfRangeException("dataLength", text::Decimal(data_length));
  if (degree_of_parallelism < 1)
    throw ArgumentOutOfRangeException("degreeOfParallelism", text::Decimal(degree_of_parallelism));
  // data_start + data_length must fit in int64.
  if (data_length > std::numeric_limits<int64_t>::max() - data_start) throw OverflowException();
  int64_t size = chunk_size > 0 ? chunk_size : 65'536;
  // Ceiling division with a floor of one chunk. Length 150,000 with size 65,536 gives 2 + 1 = 3
  // chunks; length 0 gives 1 chunk.
  int64_t count = std::max<int64_t>(1, data_length / size + (data_length % size != 0 ? 1 : 0));
  // Chunk indexes are int32; a plan this fine-grained is a caller's mistake.
  if (count > std::numeric_limits<int32_t>::max())
    throw ArgumentOutOfRangeException("chunkSize", text::Decimal(size));
  return CsvChunkPlan(data_start, data_start + data_length, size, static_cast<int32_t>(count));
}

CsvChunk CsvChunkPlan::GetChunk(int32_t index) const noexcept {
  int64_t start = data_start_ + static_cast<int64_t>(index) * chunk_size_;
  // The last chunk is clipped to the data end. In the example, chunk 2 is 131,072 to 150,000 past
  // data_start, and the single chunk of empty data runs from start to start.
  return CsvChunk{start, std::min(start + chunk_size_, data_end_), index};
}

bool CsvChunkPlan::TryTakeNext(CsvChunk* chunk) noexcept {
  // next_ starts at -1, so the first call takes index 0.
  int32_t i = next_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (i >= count_) {
    // Every index is taken; keep the counter from wrapping however often
    // idle workers ask.
    next_.store(count_, std::memory_order_relaxed);
    return false;
  }
  *chunk = GetChunk(i);
  return true;
}

}  // namespace tabrix::core::parser
