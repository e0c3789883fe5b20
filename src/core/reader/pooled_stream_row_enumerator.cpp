#include "core/reader/pooled_stream_row_enumerator.h"

#include "core/platform/memory_stream.h"

namespace tabrix::core::reader {

namespace {
constexpr const char* kCellLimit = "MaxCellBytes";
}

PooledStreamRowEnumerator::PooledStreamRowEnumerator(std::unique_ptr<Stream> owned_stream,
                                                     int32_t buffer_size, int32_t max_cell_bytes,
                                                     ReaderLease lease)
    : stream_(owned_stream.get()),
      cursor_(buffer_size, max_cell_bytes, kCellLimit),
      accumulator_(max_cell_bytes, kCellLimit),
      owned_stream_(std::move(owned_stream)),
      lease_(std::move(lease)) {}

PooledStreamRowEnumerator::PooledStreamRowEnumerator(Stream& borrowed_stream, int32_t buffer_size,
                                                     int32_t max_cell_bytes, ReaderLease lease)
    : stream_(&borrowed_stream),
      cursor_(buffer_size, max_cell_bytes, kCellLimit),
      accumulator_(max_cell_bytes, kCellLimit),
      lease_(std::move(lease)) {}

PooledStreamRowEnumerator::PooledStreamRowEnumerator(std::span<const uint8_t> memory, int32_t max_cell_bytes)
    // An empty stream of its own stands in: a live enumerator always has one,
    // and the window, at its end from the start, never reads it.
    : cursor_(memory, max_cell_bytes, kCellLimit),
      accumulator_(max_cell_bytes, kCellLimit),
      owned_stream_(std::make_unique<MemoryStream>()) {
  stream_ = owned_stream_.get();
}

void PooledStreamRowEnumerator::Dispose() noexcept {
  if (owned_stream_) {
    owned_stream_->Dispose();
    owned_stream_.reset();
  }
  stream_ = nullptr;
  ReleaseBuffers();
  lease_.Release();
}

void PooledStreamRowEnumerator::ReleaseBuffers() noexcept {
  cursor_.Dispose();
  accumulator_.Dispose();
}

}  // namespace tabrix::core::reader
