/*
 * Wraps an open file handle as a byte source of fixed length. Open opens a read stream and passes
 * its handle and length to the constructor, keeping the stream as owner. ReadAt clamps each
 * request to the length and reads at an explicit offset through the handle it loaded. Dispose
 * clears the handle once and disposes the owning stream.
 */
#include "core/reader/byte_sources/file_byte_source.h"

#include <algorithm>

#include "core/platform/errors.h"

namespace tabrix::core::reader::byte_sources {

std::shared_ptr<FileByteSource> FileByteSource::Open(std::string_view path) {
  std::shared_ptr<FileStream> stream = FileStream::OpenRead(path);
  const int64_t length = stream->Length();
  return std::make_shared<FileByteSource>(stream->Handle(), length, stream);
}

FileByteSource::FileByteSource(std::shared_ptr<FileHandle> handle, int64_t length,
                               std::shared_ptr<Stream> owner)
    : handle_(std::move(handle)), length_(length), owner_(std::move(owner)) {
  if (handle_.load() == nullptr) throw ArgumentNullException("handle");
  if (length < 0) throw ArgumentOutOfRangeException("length", std::to_string(length));
}

size_t FileByteSource::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  ThrowIfNegativeOffset(offset);
  const std::shared_ptr<FileHandle> handle = handle_.load(std::memory_order_acquire);
  if (handle == nullptr) throw ObjectDisposedException("FileByteSource");
  if (offset >= length_ || destination.empty()) return 0;
  // Clamps the read so it never crosses length_. For example, with length 100, offset 90 and a
  // 64-byte buffer, n is 10.
  const size_t n = static_cast<size_t>(
      std::min<uint64_t>(destination.size(), static_cast<uint64_t>(length_ - offset)));
  return handle->ReadAt(offset, destination.first(n));
}

void FileByteSource::Dispose() noexcept {
  // The exchange makes a second Dispose, including the one from the destructor, return at once.
  if (disposed_.exchange(true)) return;
  handle_.store(nullptr, std::memory_order_release);
  if (owner_ != nullptr) owner_->Dispose();
  owner_.reset();
}

}  // namespace tabrix::core::reader::byte_sources
