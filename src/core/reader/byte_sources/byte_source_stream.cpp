/*
 * Serves forward reads over a fixed range of a shared source. offset_ advances from start toward
 * end_. Each read first drains the bytes left in the internal buffer between read_pos_ and
 * fill_pos_. Otherwise it either refills that buffer with one ReadAt and returns a prefix, or
 * reads straight into the caller's span.
 */
#include "core/reader/byte_sources/byte_source_stream.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core::reader::byte_sources {

ByteSourceStream::ByteSourceStream(ByteSource& source, int64_t start, int64_t length,
                                   bool buffered)
    : source_(source), end_(0), offset_(start), buffered_(buffered) {
  if (start < 0) throw ArgumentOutOfRangeException("start", std::to_string(start));
  if (length < 0) throw ArgumentOutOfRangeException("length", std::to_string(length));
  // Rejects a range whose end would overflow int64_t, so end_ - offset_ stays meaningful.
  if (__builtin_add_overflow(start, length, &end_)) {
    throw ArgumentOutOfRangeException("length", std::to_string(length));
  }
}

size_t ByteSourceStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return 0;
  // No source read happens until the buffered leftovers are used up, which keeps the bytes in
  // order.
  if (read_pos_ < fill_pos_) {
    const size_t n = std::min(buffer.size(), fill_pos_ - read_pos_);
    std::memcpy(buffer.data(), buffer_.data() + read_pos_, n);
    read_pos_ += n;
    return n;
  }
  const int64_t remaining = end_ - offset_;
  if (remaining <= 0) return 0;
  // A 100-byte request reads up to 65536 bytes, fewer near end_. It returns 100 and leaves
  // read_pos_ at 100 and fill_pos_ at what arrived.
  if (buffered_ && buffer.size() < kBufferSize) {
    if (!buffer_) buffer_ = PooledArray<uint8_t>(kBufferSize);
    const size_t want = static_cast<size_t>(std::min<int64_t>(kBufferSize, remaining));
    const size_t got = source_.ReadAt(offset_, buffer_.span().first(want));
    if (got > want) throw IOException("The byte source returned more bytes than were asked for.");
    offset_ += static_cast<int64_t>(got);
    // On a zero read, read_pos_ and fill_pos_ stay equal, so the next call goes to the source
    // again.
    if (got == 0) return 0;
    const size_t n = std::min(buffer.size(), got);
    std::memcpy(buffer.data(), buffer_.data(), n);
    read_pos_ = n;
    fill_pos_ = got;
    return n;
  }
  // Clamped to what remains, so a direct read never goes past end_.
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(remaining)));
  const size_t got = source_.ReadAt(offset_, buffer.first(want));
  if (got > want) throw IOException("The byte source returned more bytes than were asked for.");
  offset_ += static_cast<int64_t>(got);
  return got;
}

}  // namespace tabrix::core::reader::byte_sources
