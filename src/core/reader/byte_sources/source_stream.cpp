/*
 * Presents a ByteSource as a seekable read-only stream with its own position. Read asks the source
 * for bytes at that position and advances by what came back; Seek and SetPosition only move it.
 * Ownership of the source is one atomic flag that TakeOwnedSource and DisposeCore both clear with
 * exchange, so at most one of them ends up disposing the source.
 */
#include "core/reader/byte_sources/source_stream.h"

#include "core/platform/errors.h"

namespace tabrix::core::reader::byte_sources {

SourceStream::SourceStream(std::shared_ptr<ByteSource> source, bool leave_open)
    : source_(std::move(source)), owns_source_(!leave_open) {
  if (source_ == nullptr) throw ArgumentNullException("source");
}

int64_t SourceStream::Length() {
  ThrowIfDisposed();
  return source_->Length();
}

int64_t SourceStream::Position() {
  ThrowIfDisposed();
  return position_;
}

void SourceStream::SetPosition(int64_t position) {
  ThrowIfDisposed();
  if (position < 0) throw ArgumentOutOfRangeException("value", std::to_string(position));
  position_ = position;
}

size_t SourceStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  const size_t n = source_->ReadAt(position_, buffer);
  // A zero-byte read at or past the end leaves the position where it is.
  position_ += static_cast<int64_t>(n);
  return n;
}

int64_t SourceStream::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  int64_t base;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = position_; break;
    case SeekOrigin::End: base = source_->Length(); break;
    default:
      throw ArgumentOutOfRangeException("origin", std::to_string(static_cast<int>(origin)));
  }
  int64_t target;
  // Checks for overflow, so a Current seek from position 10 with offset INT64_MAX throws here
  // instead of wrapping to a negative target.
  if (__builtin_add_overflow(base, offset, &target)) {
    throw ArgumentOutOfRangeException("offset", std::to_string(offset));
  }
  if (target < 0) throw ArgumentOutOfRangeException("value", std::to_string(target));
  position_ = target;
  return position_;
}

std::shared_ptr<ByteSource> SourceStream::TakeOwnedSource() noexcept {
  if (!owns_source_.exchange(false)) return nullptr;
  return source_;
}

void SourceStream::DisposeCore() noexcept {
  // Once TakeOwnedSource has cleared the flag, disposing the stream leaves the source to its new
  // holder.
  if (owns_source_.exchange(false)) source_->Dispose();
}

}  // namespace tabrix::core::reader::byte_sources
