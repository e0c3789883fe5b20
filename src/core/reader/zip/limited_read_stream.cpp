/*
 * Checks an entry's decoded bytes on every Read: they must reach the declared size exactly before
 * the inner stream ends. Each chunk is added to the counters that are present, and the running
 * CRC-32 is compared once the size is reached.
 */
#include "core/reader/zip/limited_read_stream.h"

#include "core/platform/crc32.h"
#include "core/platform/errors.h"
#include "core/reader/zip/zip_messages.h"

namespace tabrix::core::reader::zip {

LimitedReadStream::LimitedReadStream(std::unique_ptr<Stream> inner,
                                     std::shared_ptr<DecompressedByteCounter> shared_counter,
                                     std::unique_ptr<DecompressedByteCounter> entry_counter,
                                     int64_t declared_size, std::optional<uint32_t> expected_crc)
    : inner_(std::move(inner)),
      shared_counter_(std::move(shared_counter)),
      entry_counter_(std::move(entry_counter)),
      declared_size_(declared_size),
      expected_crc_(expected_crc) {}

size_t LimitedReadStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  size_t n = inner_->Read(buffer);
  if (n == 0) {
    // An empty request that returns 0 proves nothing about the end, so it is never judged short.
    if (!buffer.empty() && produced_ != declared_size_) throw InvalidDataException(kEntryTooShort);
    return 0;
  }
  produced_ += static_cast<int64_t>(n);
  // For example, with a declared size of 10 and 8 bytes produced, a 4-byte chunk fails here before
  // any counter sees it.
  if (produced_ > declared_size_) throw InvalidDataException(kEntryTooLong);
  if (shared_counter_) shared_counter_->Add(static_cast<int64_t>(n));
  if (entry_counter_) entry_counter_->Add(static_cast<int64_t>(n));
  if (expected_crc_) {
    crc_ = Crc32::Update(crc_, std::span<const uint8_t>(buffer.data(), n));
    if (produced_ == declared_size_ && crc_ != *expected_crc_) throw InvalidDataException(kCrcMismatch);
  }
  return n;
}

}  // namespace tabrix::core::reader::zip
