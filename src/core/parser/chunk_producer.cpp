#include "core/parser/chunk_producer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/platform/errors.h"

namespace tabrix::core::parser {

namespace {

constexpr size_t kDrainBlock = 65'536;

}  // namespace

void ChunkProducer::Run(Stream& stream, RowCutter& cutter, int32_t initial_size, int32_t max_bytes,
                        bool read_to_end, const std::function<bool(SheetChunk&&)>& emit,
                        const std::atomic<bool>& cancel) {
  const int32_t size = std::max(initial_size, 1);
  PooledArray<uint8_t> buffer(static_cast<size_t>(size));
  int32_t capacity = size;
  int32_t filled = 0;
  bool emitted = false;
  for (;;) {
    bool end_of_stream = false;
    // A read that failed after the bytes in hand, left to the cut to judge.
    std::exception_ptr failed_read;
    while (filled < capacity) {
      if (cancel.load(std::memory_order_relaxed)) return;
      size_t got = 0;
      try {
        got = stream.Read(std::span<uint8_t>(buffer.data() + filled, static_cast<size_t>(capacity - filled)));
      } catch (...) {
        if (read_to_end) throw;
        failed_read = std::current_exception();
        end_of_stream = true;
        break;
      }
      if (got == 0) {
        end_of_stream = true;
        break;
      }
      filled += static_cast<int32_t>(got);
    }
    bool end = false;
    const int32_t cut = cutter.FindCut(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(filled)), end);
    // Without the read to the end, a sequential read stops where the sheet
    // data ends and never meets what fails after it (an entry shorter than
    // it declares, say): reading ahead must not meet it either.
    if (failed_read && !end) std::rethrow_exception(failed_read);
    if (end || end_of_stream) {
      // Bytes after the end of the sheet data are never emitted.
      const int32_t n = end ? cut : filled;
      if (end && read_to_end && !end_of_stream) {
        PooledArray<uint8_t> scratch(kDrainBlock);
        while (stream.Read(std::span<uint8_t>(scratch.data(), kDrainBlock)) != 0) {
          if (cancel.load(std::memory_order_relaxed)) return;
        }
      }
      if (n > 0 || !emitted) emit(SheetChunk{std::move(buffer), n});
      return;
    }
    if (cut < 0) {
      const int64_t grown = std::max<int64_t>(int64_t{2} * capacity, int64_t{capacity} + 1);
      if (max_bytes > 0 && grown > max_bytes) throw ExcelLimitExceededException("MaxCellBytes", max_bytes, grown);
      if (grown > kArrayMaxLength) throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, grown);
      capacity = static_cast<int32_t>(grown);
      if (buffer.size() < static_cast<size_t>(capacity)) buffer.Grow(static_cast<size_t>(capacity), static_cast<size_t>(filled));
      continue;
    }
    const int32_t rest = filled - cut;
    const int32_t next_capacity = std::max(size, rest);
    PooledArray<uint8_t> next(static_cast<size_t>(next_capacity));
    if (rest > 0) std::memcpy(next.data(), buffer.data() + cut, static_cast<size_t>(rest));
    cutter.Consume(cut);
    SheetChunk chunk{std::move(buffer), cut};
    buffer = std::move(next);
    filled = rest;
    capacity = next_capacity;
    emitted = true;
    if (!emit(std::move(chunk))) return;
  }
}

}  // namespace tabrix::core::parser
