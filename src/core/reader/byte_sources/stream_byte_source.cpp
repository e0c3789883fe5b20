/*
 * Turns a seekable Stream into a positioned-read source by guarding each seek-and-read pair with
 * gate_. The length is captured at construction, and requests are clamped to it before the lock is
 * taken. Dispose flips disposed_, then takes stream_ out under the gate so no read is midway. It
 * disposes the stream outside the lock unless leave_open.
 */
#include "core/reader/byte_sources/stream_byte_source.h"

#include <algorithm>

#include "core/platform/errors.h"

namespace tabrix::core::reader::byte_sources {

StreamByteSource::StreamByteSource(std::shared_ptr<Stream> stream, bool leave_open)
    : stream_(std::move(stream)), leave_open_(leave_open) {
  if (stream_ == nullptr) throw ArgumentNullException("stream");
  if (!stream_->CanSeek()) throw ArgumentException("The stream must be seekable.", "stream");
  length_ = stream_->Length();
}

size_t StreamByteSource::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  ThrowIfNegativeOffset(offset);
  // Checks disposal quickly without the lock. The null check under the gate catches a Dispose that
  // slips in between.
  if (disposed_.load(std::memory_order_acquire)) throw ObjectDisposedException("StreamByteSource");
  if (offset >= length_ || destination.empty()) return 0;
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(destination.size(), static_cast<uint64_t>(length_ - offset)));
  std::lock_guard<std::mutex> gate(gate_);
  // Disposal takes the gate before it lets the stream go.
  if (stream_ == nullptr) throw ObjectDisposedException("StreamByteSource");
  stream_->SetPosition(offset);
  const size_t n = stream_->Read(destination.first(want));
  // The clamp to want keeps reads inside the captured length, so a longer reply is treated as a
  // stream fault.
  if (n > want) throw IOException("The stream returned more bytes than were asked for.");
  return n;
}

void StreamByteSource::Dispose() noexcept {
  if (disposed_.exchange(true)) return;
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> gate(gate_);
    stream = std::move(stream_);
  }
  if (!leave_open_ && stream != nullptr) stream->Dispose();
}

}  // namespace tabrix::core::reader::byte_sources
