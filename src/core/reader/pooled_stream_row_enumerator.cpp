/*
 * Sets up the shared base of the stream-parsing row enumerators in three ways (owning a stream,
 * borrowing one, or wrapping a memory chunk), can swap a decoding stream in before parsing starts,
 * and tears it all down. Each constructor leaves stream_ pointing at a live stream, and
 * owned_stream_ is non-null only when the enumerator itself must dispose that stream.
 * TranscodeSource has to run before any bytes are consumed, because it restarts the window at
 * offset 0. A second Dispose finds owned_stream_ already null and the lease already given back.
 */
#include "core/reader/pooled_stream_row_enumerator.h"

#include <vector>

#include "core/platform/memory_stream.h"
#include "core/platform/transcoding_read_stream.h"

namespace tabrix::core::reader {

namespace {
constexpr const char* kCellLimit = "MaxCellBytes";
}

// stream_ is declared before owned_stream_, so it is initialized first and reads the pointer while
// owned_stream still holds it, before the move below empties that argument.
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
  // Assigned here and not in the initializer list because stream_ is initialized before
  // owned_stream_, which would still be null at that point.
  stream_ = owned_stream_.get();
}

void PooledStreamRowEnumerator::TranscodeSource(const TextEncoding& encoding) {
  // The bytes are copied because the window restarts below and its next fill may overwrite them;
  // the decoder hands them out first.
  const std::span<const uint8_t> read = cursor_.Unconsumed();
  const std::vector<uint8_t> leading(read.begin(), read.end());
  // An owned stream goes with the decoder; a borrowed one stays open.
  const bool borrowed = owned_stream_ == nullptr;
  // A no-op deleter lets the decoder share a borrowed stream without ever deleting it.
  std::shared_ptr<Stream> inner = borrowed ? std::shared_ptr<Stream>(stream_, [](Stream*) {})
                                           : std::shared_ptr<Stream>(std::move(owned_stream_));
  owned_stream_ = std::make_unique<TranscodingReadStream>(std::move(inner), borrowed, encoding, leading);
  stream_ = owned_stream_.get();
  // From here on, offsets count decoded UTF-8 bytes from 0, and clearing EndOfStream makes the
  // next Fill read from the decoder.
  cursor_.Position = 0;
  cursor_.End = 0;
  cursor_.BaseOffset = 0;
  cursor_.EndOfStream = false;
}

// The stream goes before the lease, because releasing the last lease can run the close callback
// and close the package that the stream may still be reading.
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
