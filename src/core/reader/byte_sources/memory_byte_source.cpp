/*
 * Serves reads from one contiguous region, which is borrowed, owned in a vector, or taken from a
 * memory stream's bytes. Each constructor only sets region_. ReadAt copies from it after checking
 * disposal, and TryGetMemory exposes it directly until Dispose.
 */
#include "core/reader/byte_sources/memory_byte_source.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core::reader::byte_sources {

MemoryByteSource::MemoryByteSource(std::span<const uint8_t> borrowed) : region_(borrowed) {}

MemoryByteSource::MemoryByteSource(std::vector<uint8_t> owned) : owned_(std::move(owned)) {
  // region_ is set in the body, after owned_ has taken the bytes, so it points at the vector's own
  // storage. It is declared before owned_, so setting it in the initializer list would run first.
  region_ = owned_;
}

MemoryByteSource::MemoryByteSource(std::shared_ptr<MemoryStream> stream, bool leave_open)
    : stream_(std::move(stream)), owns_stream_(!leave_open) {
  if (stream_ == nullptr) throw ArgumentNullException("stream");
  region_ = stream_->Bytes();
}

size_t MemoryByteSource::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  ThrowIfNegativeOffset(offset);
  if (disposed_.load(std::memory_order_acquire)) throw ObjectDisposedException("MemoryByteSource");
  const uint64_t size = region_.size();
  if (static_cast<uint64_t>(offset) >= size) return 0;
  // For a 10-byte region, offset 8 and a 5-byte buffer, n is 2. Offsets at or past the end have
  // already returned 0.
  const size_t n = static_cast<size_t>(
      std::min<uint64_t>(destination.size(), size - static_cast<uint64_t>(offset)));
  if (n != 0) std::memcpy(destination.data(), region_.data() + offset, n);
  return n;
}

bool MemoryByteSource::TryGetMemory(std::span<const uint8_t>& memory) const {
  if (disposed_.load(std::memory_order_acquire)) {
    memory = {};
    return false;
  }
  memory = region_;
  return true;
}

void MemoryByteSource::Dispose() noexcept {
  if (disposed_.exchange(true)) return;
  // After this, ReadAt throws and TryGetMemory returns false, so the region over the stream's
  // bytes is no longer handed out.
  if (owns_stream_) stream_->Dispose();
}

}  // namespace tabrix::core::reader::byte_sources
